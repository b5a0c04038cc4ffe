#pragma once
// The global options record in settings and experiment files: every option key below "Options" of the
// caller's prefix, loaded into and saved from an `OptionsRecordType`. The merge groups and the declared
// accessories live in the same files and are loaded and saved in the same calls, through two hooks that
// the dialogs owning those lists install. GUI thread only.

#include <filesystem>
#include <functional>
#include <string>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

// One list kept beside the options (merge groups, accessories): how it loads from and saves into a
// settings file (file, root section, path prefix with its trailing backslash). Save answers false when
// its write failed. An empty function does nothing and succeeds.
struct TOptionsListHook {
  std::function<void(const std::filesystem::path&, const std::string&, const std::string&)> Load;
  std::function<bool(const std::filesystem::path&, const std::string&, const std::string&)> Save;
};

// Both run after the options, the merge groups first: an accessory may name a merge group.
TOptionsListHook& MergeGroupOptionsHook();
TOptionsListHook& AccessoryOptionsHook();

// Answers whether a listed device has the "0669" board, the only one with a single scan per trigger.
using THasSingleScanTriggerBoard = std::function<bool()>;

// Resets `options` to its defaults; then, when the file exists, reads the keys when its "Version" is
// "8.1", limits what the options dialog would never allow, and loads the merge groups and accessories
// (they test the version themselves). The program keeps one record and loads it here alone, so the
// debug log follows the loaded "SaveLogInfo" (FollowSaveLogInfo), also when the defaults stay. The
// first load of an existing file in the program's run writes the start banner to the debug log.
void LoadOptions(const std::filesystem::path& fileName, const std::string& root, const std::string& prefix,
                 OptionsRecordType& options, const THasSingleScanTriggerBoard& hasSingleScanTriggerBoard);

// An empty folder of automatic saving ("Options\SavePeriodicallyFolder": none in a fresh settings folder,
// the options dialog never leaves it empty) becomes the data folder, with its trailing separator: a save
// that a digital input asks for has its folder from the first start.
void DefaultEmptySaveFolder(OptionsRecordType& options, const std::string& dataFolder);

// Writes every key, then the merge groups and accessories, into an existing file; a missing file gets
// nothing, not even created (true). False when a write failed (`error` says why); the file then holds
// what it held before that write.
bool SaveOptions(const std::filesystem::path& fileName, const std::string& root, const std::string& prefix,
                 const OptionsRecordType& options, std::string* error = nullptr);

// Brings values into the ranges the options dialog allows, so that a hand-edited or damaged file cannot
// hand the measuring and export code a cycle time of 0, a negative delay or an unbounded loop count.
void ClampOptions(OptionsRecordType& options);

}  // namespace lumetra8
