#pragma once
// A file made by someone else between a save's look for a free name and its write: work a test arms
// runs once, on whichever thread saves, just before the temporary file of a save of `target` is made.
// A program that uses it links with "LINKER:--wrap=" and kCreateTempFileSymbol (TempFileHook.cmake).

#include <filesystem>
#include <functional>

namespace excel_probe {

void BeforeTempFileOf(const std::filesystem::path& target, std::function<void()> work);
// Takes back what was armed and not yet run.
void DisarmTempFileHook();

}  // namespace excel_probe
