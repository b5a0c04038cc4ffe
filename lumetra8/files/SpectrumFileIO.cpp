// Folders, names and extension tables of the spectrum files.

#include "files/SpectrumFileIO.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "SharedSource/FileNames.h"
#include "files/SpectrumFileNames.h"
#include "SharedSource/TextHelpers.h"

namespace lumetra8 {

namespace {

// A position here is the index NativeExtensionIndex returns, so the order matters. The X
// extensions start at 9 in the order of the plain ones: ".RAW8" is 0 and ".RAW8X" is 9, ".RIR8" is
// 6 and ".RIR8X" is 15. ".RMN8" and ".RMD8" have no X form.
constexpr std::array<std::string_view, 16> kNativeExtensions = {
    ".RAW8", ".RWD8",  ".ABS8",  ".TRM8",  ".IRR8",  ".RFL8",  ".RIR8",  ".RMN8",
    ".RMD8", ".RAW8X", ".RWD8X", ".ABS8X", ".TRM8X", ".IRR8X", ".RFL8X", ".RIR8X"};
constexpr std::array<std::string_view, 6> kLegacyExtensions = {".REF", ".DRK", ".ROH", ".ABS", ".TRM", ".IRR"};
constexpr std::array<std::string_view, 1> kStoreToRamExtensions = {".STR8"};

template <size_t N>
int IndexOfExtension(const std::string& fileName, const std::array<std::string_view, N>& table) {
  // extension() keeps the dot and takes the last part only: "a.b.Raw8" gives ".Raw8". A name
  // without an extension gives an empty text, which matches no entry and ends in -1.
  const std::string extension = std::filesystem::path(fileName).extension().string();
  for (size_t i = 0; i < N; ++i)
    if (SameTextIgnoringCase(extension, table[i])) return int(i);
  return -1;
}

}  // namespace

std::string SerialOf(const OspIdentityType& identity) {
  return FixedText(identity.m_SerialNumber, sizeof identity.m_SerialNumber);
}

std::string FileNamePart(std::string_view text) {
  std::string part = ReplaceInvalidFileNameChars(text, "_");
  // The separator of the port's own paths is not in the list of the names the user types.
  for (char& c : part)
    if (c == '\\') c = '_';
  return part;
}

std::string TSpectrumFileIO::GetOutputFolder() const {
  // The copy is made under the lock, so the caller's text cannot change when another thread sets
  // the folder.
  std::lock_guard guard(m_FoldersLock);
  return m_OutputFolder;
}

bool TSpectrumFileIO::SetOutputFolder(const std::string& path) {
  std::string folder = path;
  // One trailing separator comes off so that the '/' added below is not doubled: "data/" and
  // "data" are both stored as "data/".
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  if (!folder.empty()) {
    std::error_code ignored;
    // The disk work runs before the lock is taken, so threads asking for a folder do not wait for
    // it.
    std::filesystem::create_directory(folder, ignored);
  }
  std::lock_guard guard(m_FoldersLock);
  // An empty folder stays empty rather than becoming the root folder.
  m_OutputFolder = folder.empty() ? std::string() : folder + '/';
  return true;
}

std::string TSpectrumFileIO::GetDataFolder() const {
  std::lock_guard guard(m_FoldersLock);
  return m_DataFolder;
}

void TSpectrumFileIO::SetDataFolder(const std::string& path) {
  std::lock_guard guard(m_FoldersLock);
  // Stored as given, without a separator added: the dark and reference names join it with the path
  // operator, which puts one in where needed.
  m_DataFolder = path;
}

uint32_t TSpectrumFileIO::PackDateTime(TDateTime value) { return PackDateTimeValue(value); }

int TSpectrumFileIO::NativeExtensionIndex(const std::string& fileName) {
  return IndexOfExtension(fileName, kNativeExtensions);
}

int TSpectrumFileIO::LegacyExtensionIndex(const std::string& fileName) {
  return IndexOfExtension(fileName, kLegacyExtensions);
}

int TSpectrumFileIO::StoreToRamExtensionIndex(const std::string& fileName) {
  return IndexOfExtension(fileName, kStoreToRamExtensions);
}

bool TSpectrumFileIO::IsXFile(const std::string& fileName) {
  const std::string extension = std::filesystem::path(fileName).extension().string();
  // The dot is character 0, so in ".Raw8x" the "x" is character 5; the size test keeps that index
  // inside the text. ".Raw8" has five characters and gives false.
  return extension.size() > 5 && (extension[5] == 'x' || extension[5] == 'X');
}

std::string TSpectrumFileIO::AutoSaveFileName(const PlugSpectrumType& set, int number, bool xFile) const {
  // Plain joining works because a folder that is set ends in '/'; an empty one leaves a bare name
  // relative to the current directory.
  return GetOutputFolder() + AutoSaveName(SerialOf(set.Identity), set.MeasType, number, xFile);
}

std::string AutoSaveName(const std::string& serial, uint8_t measType, int number, bool xFile) {
  char digits[16];
  // Pads to four digits without cutting longer numbers: 7 gives "0007" and 12345 stays "12345".
  std::snprintf(digits, sizeof digits, "%4.4d", number);
  return FileNamePart(serial) + "_" + digits + std::string(AutoSaveExtension(measType)) + (xFile ? "x" : "");
}

std::string TSpectrumFileIO::DarkFileName(const OspIdentityType& identity) const {
  return (std::filesystem::path(GetDataFolder()) / (FileNamePart(SerialOf(identity)) + "_Dark.Raw8")).string();
}

std::string TSpectrumFileIO::ReferenceFileName(const OspIdentityType& identity) const {
  return (std::filesystem::path(GetDataFolder()) / (FileNamePart(SerialOf(identity)) + "_Ref.Raw8")).string();
}

std::string TSpectrumFileIO::GetStoreToRamFileName(const OspIdentityType& identity) const {
  // Must stay the same name as the first one SaveStoreToRamSeries tries.
  return GetOutputFolder() + FileNamePart(SerialOf(identity)) + ".str8";
}

}  // namespace lumetra8
