/*
 * Cuts a file name at its extension, puts the tag in between and compares both extensions in upper
 * case.
 */
#include "files/exports/ExportFileName.h"

#include "files/SpectrumFileNames.h"

namespace lumetra8 {

namespace {

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  // Only a to z change, so the bytes of UTF-8 characters stay intact.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The extension with its dot: from the last "." of the name's last part, or nothing.
size_t ExtensionStart(std::string_view fileName) {
  const size_t nameStart = fileName.find_last_of('/') == std::string_view::npos ? 0 : fileName.find_last_of('/') + 1;
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/data.d/spec" has no extension, so the tag
  // goes to its end.
  return dot == std::string_view::npos || dot < nameStart ? fileName.size() : dot;
}

}  // namespace

void InsertSerialInFileName(std::string_view tag, std::string& fileName, std::string_view extension) {
  const size_t extensionStart = ExtensionStart(fileName);
  const std::string oldExtension = UpperAscii(std::string_view(fileName).substr(extensionStart));
  std::string renamed = fileName.substr(0, extensionStart) + "_" + FileNamePart(tag) + oldExtension;
  if (oldExtension != UpperAscii(extension)) renamed += UpperAscii(extension);
  fileName = std::move(renamed);
}

}  // namespace lumetra8
