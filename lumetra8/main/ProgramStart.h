#pragma once
// The program's entry: one copy per user and none beside another program that uses the device library,
// the settings folder, the localiser, the main window, the event loop, then the order in which
// everything goes (application manager before the device manager's exit, which closes the library).
//
// LUMETRA_SELF_TEST=<n> runs the program unattended: messages go to stderr, questions are answered No,
// measuring starts once the window is shown and the window closes after n rounds of new data. Exit
// codes: 0 done, 1 refused to start, 3 no new data within 60 s, 4 a thread the program or its libraries
// started is still running at the end.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryServices.h"

class QTranslator;

namespace lumetra8 {

int RunLumetra(int argc, char** argv);

// Registers every application of the program and its window classes, as the program does at start.
void RegisterProgramApplications();

// The text that `--version` or `--help` asks for, and false for any other command line. Both are
// answered before anything else starts, so they need no display and take no instance guard.
bool CommandLineInfo(int argc, char** argv, std::string& text);

// Loads "lumetra8_<language>.qm" of the settings folder into `translator` and installs it; the language
// is "Program\Language" of appsettings.xml, else the system's. False (English stays) when there is no
// such file or it cannot be read.
bool InstallLocaliser(QTranslator& translator, const std::filesystem::path& settingsFolder);

// Names of the threads of this process other than the calling one, Qt's own helper threads and the
// threads on their way out (TaskIsExiting). Every thread the program and its libraries start has a name.
std::vector<std::string> ForeignThreadsLeft();
// True when a line of /proc/<pid>/task/<tid>/stat shows a thread that is exiting or dead, or the line
// cannot be read (the thread went before it was read).
bool TaskIsExiting(std::string_view stat);

// The services every history channel window gets: the irradiance and colour calculations, the formula
// and script evaluators with the settings and script error dialogs, and for the settings dialog the
// irradiance parameter names and the object-colour reference table (GUI thread, at start).
THistoryServices ProgramHistoryServices();

}  // namespace lumetra8
