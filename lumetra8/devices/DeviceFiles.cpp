/*
 * Works out where device settings and the white reference file lie and what a device's element is
 * called. The file functions take folders and the experiment name from ProgramServices at each
 * call, then let FindFileIgnoringCase settle the spelling. The thread check used across the device
 * layer is here too.
 */
#include "devices/DeviceFiles.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "devices/ProgramServices.h"
#include "files/SpectrumFileIO.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

std::string IdentitySerial(const OspIdentityType& identity) { return SerialOf(identity); }

// Works byte by byte: "A 1\2" becomes "Serial_A_1_2".
std::string DeviceElementName(std::string_view serial) {
  std::string name = "Serial_";
  for (char c : serial) {
    const bool safe =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    name += safe ? c : '_';
  }
  return name;
}

std::filesystem::path FindFileIgnoringCase(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path exact = folder / std::string(name);
  std::error_code ec;
  // An exact match wins over entries that differ in case.
  if (std::filesystem::exists(exact, ec)) return exact;
  // An unreadable folder ends the search through `ec` without throwing, and the exact path is
  // returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (SameTextIgnoringCase(it->path().filename().string(), name)) return it->path();
  }
  return exact;
}

std::filesystem::path DefaultDeviceListFile() {
  return FindFileIgnoringCase(ProgramServices().ExperimentFolder(), "DeviceList.Xml");
}

std::filesystem::path ExperimentDeviceListFile() {
  auto& services = ProgramServices();
  return FindFileIgnoringCase(services.ExperimentFolder(), FileNamePart(services.ExperimentName()) + "_DeviceList.Xml");
}

std::filesystem::path DefaultWhiteReflectanceFile() {
  return FindFileIgnoringCase(ProgramServices().SpectrumFiles().GetDataFolder(), "Default2.wst");
}

void AssertGuiThread(const char* where) {
  auto* app = QCoreApplication::instance();
  // Without an application object there is no GUI thread to compare with, so the check passes.
  if (app == nullptr || QThread::currentThread() == app->thread()) return;
  std::fprintf(stderr, "%s called outside the GUI thread\n", where);
  std::abort();
}

}  // namespace lumetra8
