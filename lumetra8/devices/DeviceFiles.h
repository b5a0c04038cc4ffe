#pragma once
// Names of the device layer's files and settings elements.

#include <filesystem>
#include <string>
#include <string_view>

#include "quorix.h"

namespace lumetra8 {

// The serial number of an identity: up to its first zero, at most 10 characters.
std::string IdentitySerial(const OspIdentityType& identity);

// The settings element of a device: "Serial_" + the serial with every character outside A-Za-z0-9_.-
// turned into "_". The settings store splits paths at backslashes and blanks, so a serial holding one
// would otherwise address a different element. Every device class names its element through this.
std::string DeviceElementName(std::string_view serial);

// `folder`/`name`, or the existing entry of that folder whose name differs from `name` only in case, so
// that files made on a system that ignores case are found again. A missing file gives `folder`/`name`.
std::filesystem::path FindFileIgnoringCase(const std::filesystem::path& folder, std::string_view name);

// The default device settings file of the experiment folder, "DeviceList.Xml".
std::filesystem::path DefaultDeviceListFile();
// The current experiment's own device settings file, experiment name + "_DeviceList.Xml".
std::filesystem::path ExperimentDeviceListFile();

// The custom white reflectance-standard file every spectrometer starts with, in the data folder.
std::filesystem::path DefaultWhiteReflectanceFile();

// GUI-thread check of the device layer; stays on in every build. Aborts with `where` when called on
// another thread while an application object exists.
void AssertGuiThread(const char* where);

}  // namespace lumetra8
