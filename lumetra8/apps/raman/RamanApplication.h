#pragma once
// The Raman application built into the program: its entry table under the name "Zerezudoru", its
// button images and its window class "TfrmRamanScp". Main calls the registration once at start, after
// the core applications; whether a user has it is decided by the installation file.

namespace lumetra8::raman {

void RegisterRamanApplication();
// Forgets the window class (tests; the table goes with ClearBuiltInApplications).
void UnregisterRamanWindowClass();

}  // namespace lumetra8::raman
