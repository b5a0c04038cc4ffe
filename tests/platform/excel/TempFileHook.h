#pragma once
// A file made by someone else between a save's look for a free name and its write: work a test arms
// runs once, on whichever thread saves, just before the temporary file of a save of `target` is made.
// A program that links the lumetra_excel_temp_file_hook library (tests/platform/excel/CMakeLists.txt) gets
// the "LINKER:--wrap=" of platform::CreateTempFile that routes every temporary file through it.

#include <filesystem>
#include <functional>

namespace excel_probe {

void BeforeTempFileOf(const std::filesystem::path& target, std::function<void()> work);
// Takes back what was armed and not yet run.
void DisarmTempFileHook();

}  // namespace excel_probe
