#pragma once
// A plain window for the "Spectrum" application while the program is built without the spectrum
// window: it counts the measurements that reach it, so that the application manager, docking and
// experiments can be seen working. Registered under the spectrum window's class name only when no
// other window class holds that name.

namespace lumetra8 {

// The spectrum window's class name ("TfrmMDIChild").
inline constexpr const char* kSpectrumFormClass = "TfrmMDIChild";

// Registers the stand-in unless the class is already registered. True when it registered.
bool RegisterStandInSpectrumWindow();

}  // namespace lumetra8
