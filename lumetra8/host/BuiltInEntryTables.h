#pragma once
// The entry tables of the five core applications ("Spectrum", "Spectrum3D", "TimeSeries", "FWHM",
// "Femto"). Their window classes register themselves with the form factory; an application whose
// window class is not registered refuses to start windows.

namespace lumetra8 {

// Registers the five tables in the built-in table; main calls it once at start, before the
// application manager exists.
void RegisterBuiltInApplications();

}  // namespace lumetra8
