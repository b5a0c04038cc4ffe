#pragma once
// A remote for the scenario test and the soak benchmark, off unless LUMETRA_SCENARIO=<name> is set:
// the program then listens on the local socket <name> in its private runtime folder ($XDG_RUNTIME_DIR,
// which must be the user's own with no access for others); the socket is the user's alone and only a
// peer of the same user is served. One command per line, one answer line each, read and answered on
// the GUI thread, so a ping that is not answered means the GUI thread is stuck. A line may begin with
// its request's number, "#<n> <command>"; the answer then begins with the same "#<n> ", so that a driver
// that gave up waiting for one answer does not take it, come late, for the answer to its next request.
//
// A widget is named by its objectName, or, where several have that name, by "<outer>/<objectName>": the one
// inside the widget named <outer> (a spectrometer panel's button: "devSERIAL/ActivateBtn").
//
//   ping                 pong
//   click <objectName>   clicks a visible, enabled button (after "ok": a modal dialog it opens does
//                        not hold the answer back)
//   trigger <objectName> triggers an enabled action, likewise
//   answer <text>        clicks the button with that caption (no "&") of the active modal dialog or of
//                        an open message box
//   modal                the active modal dialog: "<class> <objectName>|<title>|<text>", or "none"
//   shown <objectName>   "yes" while a visible widget has that name, else "no"
//   text <objectName>    the text a user reads in that visible label, line edit, plain text or spin box,
//                        its white space simplified
//   close <objectName>   closes that visible widget
//   list <prefix>        the names of the visible widgets and the actions that start with the prefix
//   forms <app>          how many windows of the application are open
//   closeapp <app> <n>   closes the application's windows from the n-th (0 first) on
//   winid <objectName>   the X window id ("0x...") of the visible top-level window of that name (the main
//                        window: OSPMain, a dialog), for the window manager to act on
//   appwinid <app> <n>   the X window id of the application's n-th window while it is a window of its
//                        own (floating, or a tool window); "error: docked ..." while it is a page
//   focus <objectName>   gives the keyboard focus to that visible widget, as a click into it does
//   active               the X window id of the window that has the focus (as the window manager gave
//                        it), or "none"
//   exposed <objectName> "yes" once a native window (a QWindow, such as the 3D view's surface) of that
//                        name is on screen and has drawn its first frame, else "no"
//   spectra <app>        how many spectra the application's open windows have been handed
//   stamps <app>         for each spectrometer in the application's own device store "<serial>=<data stamp>",
//                        space-separated: a stamp that moves on is a spectrum handed to the application
//   devices              for each spectrometer "<serial>=<new results>/<scans received>", space-separated
//   wavelengths          for each spectrometer "<serial>=<first>/<last>", the wavelengths (nm, one
//                        decimal) of the first and last pixel of the spectrum it hands on, space-separated
//   series <n>           the live curves of the n-th (0 first) Spectrum window: "<serial>=<data stamp>/<drawn
//                        1 or 0>", space-separated, or "none"
//   frames               how many frames the spectrum charts have shown since the first "frames"
//   timers               the GUI thread's running timers: "<class>/<objectName>:<interval>ms", space-separated
//   measuring            "yes" or "no"
// Anything else, or a name not found, answers "error: <why>".

#include <QObject>
#include <QSet>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace lumetra8 {

class TScenarioHook : public QObject {
 public:
  // Null when LUMETRA_SCENARIO is not set, or when the socket cannot be offered safely (the reason in
  // `error` then).
  static std::unique_ptr<TScenarioHook> FromEnvironment(std::string& error);
  ~TScenarioHook() override;
  TScenarioHook(const TScenarioHook&) = delete;
  TScenarioHook& operator=(const TScenarioHook&) = delete;

  // Counts the device manager's new results from now on (GUI thread, once the manager exists);
  // Detach before the manager goes.
  void Attach();
  void Detach();
  // The answer to one command line (GUI thread). Actions are queued and run after the answer.
  std::string Execute(const std::string& line);

 private:
  TScenarioHook(int listenFd, std::string path);
  void Accept();
  void Read();
  void DropClient();
  void ProcessPending();
  void Queue(std::function<void()> action);
  void NewData(void* sender, int32_t code);

  int m_ListenFd;
  std::string m_Path;
  int m_ClientFd = -1;
  QSocketNotifier* m_ListenNotifier = nullptr;
  QSocketNotifier* m_ClientNotifier = nullptr;
  std::string m_Input;
  // Lines wait while a queued action has not started, so a command sent after an action's answer is
  // carried out after that action.
  bool m_ActionQueued = false;
  std::map<std::string, int64_t> m_NewResults;
  bool m_Subscribed = false;
  QSet<QObject*> m_Charts;  // the pointers only, never followed
  int64_t m_Frames = 0;
};

}  // namespace lumetra8
