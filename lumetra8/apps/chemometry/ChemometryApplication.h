#pragma once
// The chemometry application built into the program: its entry table under the name "Chemometry",
// its button images and its window class "TChemoMetric". Main calls the registration once at start,
// after the core applications; whether a user has it is decided by the installation file.

namespace lumetra8::chemometry {

void RegisterChemometryApplication();
// Forgets the window class (tests; the table goes with ClearBuiltInApplications).
void UnregisterChemometryWindowClass();

}  // namespace lumetra8::chemometry
