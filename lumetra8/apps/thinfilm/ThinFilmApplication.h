#pragma once
// The thin-film application built into the program: its entry table under the name "Thinfilm", its
// button images and its window class "TThinFilmFrm". Main calls the registration once at start, after
// the core applications; whether a user has it is decided by the installation file.

namespace lumetra8::thinfilm {

void RegisterThinFilmApplication();
// Forgets the window class (tests; the table goes with ClearBuiltInApplications).
void UnregisterThinFilmWindowClass();

}  // namespace lumetra8::thinfilm
