#pragma once
// The irradiance application built into the program: its entry table under the name "Irradiance", its
// button images and its window class "TMainFrm". Main calls the registration once at start, after the
// core applications; whether a user has it is decided by the installation file.

namespace lumetra8::irradiance {

void RegisterIrradianceApplication();
// Forgets the window class (tests; the table goes with ClearBuiltInApplications).
void UnregisterIrradianceWindowClass();

}  // namespace lumetra8::irradiance
