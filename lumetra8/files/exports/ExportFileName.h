#pragma once
// The names of the SPC and JCAMP-DX exports carry the device's serial number (or the merge group's
// name), so exports of several spectrometers saved under one name do not overwrite each other.

#include <string>
#include <string_view>

namespace lumetra8 {

// folder + base + "_" + tag + the old extension upper-cased, then `extension` upper-cased unless the
// old one already is it: "/data/spec.spc" with tag 1234567 and ".SPC" becomes
// "/data/spec_1234567.SPC", "/data/spec.txt" becomes "/data/spec_1234567.TXT.SPC". The tag comes from
// a device or a file, so it is made a safe name part first: it can neither add a folder nor a
// character a user could not type in a file name. An empty tag still inserts the "_".
void InsertSerialInFileName(std::string_view tag, std::string& fileName, std::string_view extension);

}  // namespace lumetra8
