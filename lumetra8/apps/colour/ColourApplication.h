#pragma once
// The object-colour application built into the program: its entry table under the name "Color", its
// button images and its window class "TcolMainFrm". Main calls the registration once at start, after
// the core applications; whether a user has it is decided by the installation file.

namespace lumetra8::colour {

void RegisterColourApplication();
// Forgets the window class (tests; the table goes with ClearBuiltInApplications).
void UnregisterColourWindowClass();

}  // namespace lumetra8::colour
