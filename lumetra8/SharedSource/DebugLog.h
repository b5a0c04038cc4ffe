#pragma once
// The program's debug log, "Lumetra8.log" in the settings folder. Every unit writes its trace here,
// from the GUI thread and from worker threads alike. Logging never throws into its caller. A link at the
// log's name (or anything but a regular file there) is neither written through nor moved aside: the log
// is then not written, and the link and what it points at stay as they are. A log that cannot be
// written is said to the user (a note that does not wait, with the file and the reason) once while its cause
// stays and the log stays switched on: at the switch-on that meets it, or at the first line lost.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumetra8 {

// The settings folder's "Lumetra8.log", whatever the program file is called, so rotation always finds
// the name it replaces. Follows the profile folder of the environment.
std::filesystem::path DebugLogPath();

// The log switch (the global option "SaveLogInfo"); off until the options are loaded.
bool DebugLogEnabled();
void SetDebugLogEnabled(bool on);
// The switch as the program throws it wherever its options record becomes current (loaded, or changed
// in the Options dialog). The first switch-on of a run puts the log of an earlier run aside
// (RotateDebugLog) before anything is written, so that the log of each run begins with its own header
// and start banner.
void FollowSaveLogInfo(bool on);

// Appends one line "yy-mm-dd hh:nn:ss.zzz: text" when the switch is on. Carriage returns become
// " [nl] " and line feeds " [lf] " so that an entry never spans lines. Calls from several threads are
// written one after the other; none is dropped.
void WriteDebugLog(std::string_view text);

// Creates (or empties) the log and writes its four header lines.
void StartDebugLog();
// Rotates when the log is larger than 2 MiB.
void RotateDebugLogIfLarge();
// Renames the log to "yyyy-mm-dd_hh-nn_Lumetra8.log" in the same folder and starts a fresh one. A
// second rotation within the same minute finds the dated name taken and leaves the log as it is.
void RotateDebugLog();

inline constexpr std::uintmax_t kDebugLogRotateSize = 2097152;

}  // namespace lumetra8
