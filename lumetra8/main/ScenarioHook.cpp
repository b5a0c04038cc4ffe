/*
 * Serves a line-based remote control over a Unix socket from inside the Qt event loop.
 * FromEnvironment checks the folder and the name, binds the socket and hands it to the object;
 * from then on socket notifiers lead to Accept and Read. Read gathers bytes in m_Input, and
 * ProcessPending cuts them into lines, has Execute answer each one and sends the answer back.
 * Queries are answered on the spot, while clicks, triggers and closes go through Queue, which
 * holds back later lines until the action has begun. One client is served at a time, and a newly
 * accepted one replaces the one before.
 */
#include "main/ScenarioHook.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "SharedSource/QtText.h"
#include "devices/DeviceManager.h"
#include "devices/ScopeDeviceBase.h"
#include "host/Devices.h"
#include "host/NorPlugInForm.h"
#include "host/PlugBase.h"
#include "spectrum/SeriesList.h"
#include "spectrum/window/SpectrumChart.h"
#include "spectrum/window/SpectrumWindow.h"

namespace lumetra8 {

namespace {

// How many bytes may gather in m_Input without a line end before Read drops the client.
constexpr size_t kLongestLine = 4096;

// The visible widget of that name, else any of that name (null when none). "<outer>/<name>" names one inside
// the widget named <outer> (a button of one spectrometer's panel, "devSERIAL/ActivateBtn").
template <class T>
T* FindWidget(const QString& path) {
  // The last slash splits the path and the part before it is resolved by the same function, so
  // "a/b/c" looks for c inside the widget that "a/b" finds.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const QString name = path.mid(slash + 1);
  QWidget* outer = slash < 0 ? nullptr : FindWidget<QWidget>(path.left(slash));
  // An outer widget that was named but not found ends the search; going on with a null outer would
  // match the name anywhere in the program.
  if (slash >= 0 && outer == nullptr) return nullptr;
  T* hidden = nullptr;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->objectName() != name || (outer != nullptr && !outer->isAncestorOf(widget))) continue;
    auto* found = qobject_cast<T*>(widget);
    // A widget with the right name but another class is passed over, and the search goes on.
    if (found == nullptr) continue;
    if (found->isVisible()) return found;
    // A hidden match is kept only as a fallback, so callers have to test isVisible themselves;
    // that is how "click" can tell "hidden" from "no button".
    hidden = found;
  }
  return hidden;
}

// Searches by parentage below each top-level window and takes the first match, visible and enabled
// or not; "trigger" makes those tests itself.
QAction* FindAction(const QString& name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const auto actions = window->findChildren<QAction*>(name);
    if (!actions.isEmpty()) return actions.front();
  }
  return nullptr;
}

// The id of a window's X window, as the window manager and xdotool name it: "0x..." (hex).
std::string XWindowId(const QWidget& window) {
  // The window handle must exist, which the callers test first. An id of 41943046 becomes
  // "0x2800006".
  return "0x" + QString::number(window.windowHandle()->winId(), 16).toStdString();
}

// The button with that caption in the active modal dialog, else in any open message box.
QAbstractButton* FindAnswer(const QString& caption) {
  std::vector<QWidget*> dialogs;
  // The active modal dialog goes first, so its button wins when a message box has one with the
  // same caption. It may be listed twice, which only repeats the search.
  if (QWidget* modal = QApplication::activeModalWidget()) dialogs.push_back(modal);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && qobject_cast<QMessageBox*>(window) != nullptr) dialogs.push_back(window);
  for (QWidget* dialog : dialogs)
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
      if (button->isVisible() && button->isEnabled() && WithoutAmpersands(button->text()) == caption) return button;
  return nullptr;
}

// Whether the folder is the user's own and closed to everyone else.
bool PrivateFolder(const std::string& folder, std::string& error) {
  // stat follows a symbolic link, so the owner and mode of the folder it leads to are what count.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = "the runtime folder " + folder + " does not exist";
    return false;
  }
  // The mask 077 covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    error = "the runtime folder " + folder + " is not private to this user";
    return false;
  }
  return true;
}

// "<serial>=<value>" for each spectrometer the device manager lists, separated by spaces.
std::string EachSpectrometer(const std::function<std::string(TScopeDeviceBase&)>& value) {
  if (!HasDeviceManager()) return "";
  TDeviceManager& manager = GetDeviceManager();
  std::string answer;
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    // This test is what permits the cast to TScopeDeviceBase below; other devices and empty places
    // are left out of the answer.
    if (device == nullptr || !device->IsSpectrometer) continue;
    answer += (answer.empty() ? "" : " ") + device->Serial() + "=" + value(*static_cast<TScopeDeviceBase*>(device));
  }
  return answer;
}

// A command line apart from the request number it may begin with ("#<n> "), which its answer repeats.
struct TRequest {
  std::string Number;  // "#<n> ", or empty
  std::string Command;
};

TRequest SplitRequest(const std::string& line) {
  // "#12 ping" has its space at 3 and only digits before it, giving Number "#12 " and Command
  // "ping". "# ping" (space at 1) and "#x ping" are not numbered and stay whole as commands.
  // Number keeps its space, so the answer is simply appended to it.
  const size_t space = line.find(' ');
  const bool numbered = line.starts_with('#') && space != std::string::npos && space > 1 &&
                        std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(space),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!numbered) return {{}, line};
  return {line.substr(0, space + 1), line.substr(space + 1)};
}

}  // namespace

// A null result with `error` untouched means the hook is switched off; a null result with a text
// means it was refused. Each early return closes the descriptors opened so far.
std::unique_ptr<TScenarioHook> TScenarioHook::FromEnvironment(std::string& error) {
  const char* value = std::getenv("LUMETRA_SCENARIO");
  if (value == nullptr || *value == '\0') return nullptr;
  const std::string name = value;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without a slash, "." or "..", the name can only stand for an entry directly in the runtime
  // folder, the one whose privacy is checked below.
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    error = "LUMETRA_SCENARIO names a socket in the runtime folder, not a path";
    return nullptr;
  }
  if (runtime == nullptr || *runtime == '\0') {
    error = "LUMETRA_SCENARIO needs XDG_RUNTIME_DIR";
    return nullptr;
  }
  if (!PrivateFolder(runtime, error)) return nullptr;
  const std::string path = std::string(runtime) + "/" + name;
  // A runtime folder far down (a long TMPDIR, a build tree deep in a home) would not fit a socket's
  // address: the socket is bound through a descriptor of the folder, whose name under /proc is short.
  const int folder = ::open(runtime, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    error = std::string("cannot open ") + runtime + ": " + std::strerror(errno);
    return nullptr;
  }
  // With folder descriptor 7 and the name "soak" this is "/proc/self/fd/7/soak", 20 characters
  // however deep the folder lies. The path works only while the descriptor is open, so it is
  // closed after bind and not before.
  const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal size is refused as well, because the memcpy below also copies the terminating zero.
  if (reached.size() >= sizeof address.sun_path) {
    ::close(folder);
    error = "the socket name " + name + " is too long";
    return nullptr;
  }
  std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
  // A socket left by a run that died is ours to replace; anything else stays.
  struct stat old {};
  // lstat looks at the entry itself, so a symbolic link is refused even if it leads to a socket.
  // The full path serves here, as file calls are not bound by the length of a socket address.
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode) || old.st_uid != ::geteuid()) {
      ::close(folder);
      error = path + " exists and is not a socket of this user";
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  // Non-blocking, so that accept4 on the GUI thread returns at once when the waiting connection
  // has already gone.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ::close(folder);
    error = std::string("no socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Owner only from the moment it exists.
  const mode_t mask = ::umask(0177);
  // With the mask 0177 the socket file gets mode 0600 at most. The mask belongs to the whole
  // process, so it is put back straight after bind.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::umask(mask);
  ::close(folder);
  if (!bound || ::listen(fd, 1) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<TScenarioHook>(new TScenarioHook(fd, path));
}

// Takes over the listening descriptor and the socket's path; the destructor closes the one and
// removes the other.
TScenarioHook::TScenarioHook(int listenFd, std::string path) : m_ListenFd(listenFd), m_Path(std::move(path)) {
  m_ListenNotifier = new QSocketNotifier(m_ListenFd, QSocketNotifier::Read, this);
  connect(m_ListenNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

// The notifiers go before their descriptors are closed, since a QSocketNotifier must not watch a
// closed descriptor, whose number may be given out again.
TScenarioHook::~TScenarioHook() {
  Detach();
  DropClient();
  delete m_ListenNotifier;
  ::close(m_ListenFd);
  ::unlink(m_Path.c_str());
}

void TScenarioHook::Attach() {
  // A repeated call does not add the handler again. Without a device manager nothing is marked, so
  // a later call can still subscribe.
  if (m_Subscribed || !HasDeviceManager()) return;
  TDelegateList::AddValue(GetDeviceManager().OnNewData, TValueEvent(this, &TScenarioHook::NewData));
  m_Subscribed = true;
}

void TScenarioHook::Detach() {
  if (!m_Subscribed) return;
  // When the manager has already gone there is no list to remove the handler from, and only the
  // flag is cleared.
  if (HasDeviceManager())
    TDelegateList::RemoveValue(GetDeviceManager().OnNewData, TValueEvent(this, &TScenarioHook::NewData));
  m_Subscribed = false;
}

void TScenarioHook::NewData(void*, int32_t code) {
  // Only events with code 0 are counted. Each one walks all devices and adds one for every
  // spectrometer whose result is marked new at that moment, so one event can raise several
  // counters.
  if (code != 0) return;
  TDeviceManager& manager = GetDeviceManager();
  for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
    TDeviceBase* device = manager.GetDevice(i);
    if (device == nullptr || !device->IsSpectrometer) continue;
    if (static_cast<TScopeDeviceBase*>(device)->m_ResultIsNew) ++m_NewResults[device->Serial()];
  }
}

void TScenarioHook::Accept() {
  const int fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Only this user's own processes may drive the program.
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel reports the peer's user, so the check does not rest on anything the peer sends. It
  // comes before DropClient, so a refused connection does not push out the client being served.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // This empties m_Input too, so a half line from the old client cannot run into the first line of
  // the new one.
  DropClient();
  m_ClientFd = fd;
  m_ClientNotifier = new QSocketNotifier(m_ClientFd, QSocketNotifier::Read, this);
  connect(m_ClientNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
}

void TScenarioHook::DropClient() {
  // Does nothing without a client, so it may be called at any time. Setting m_ClientFd to -1 is
  // also what ends the loop in ProcessPending.
  if (m_ClientFd < 0) return;
  delete m_ClientNotifier;
  m_ClientNotifier = nullptr;
  ::close(m_ClientFd);
  m_ClientFd = -1;
  m_Input.clear();
}

void TScenarioHook::Read() {
  char chunk[1024];
  const ssize_t n = ::recv(m_ClientFd, chunk, sizeof chunk, 0);
  // Zero bytes mean that the peer closed the connection; lines still waiting in m_Input are then
  // discarded. EAGAIN and EINTR only mean that nothing was read this time.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    DropClient();
    return;
  }
  // At most 1024 bytes are taken per call; the notifier fires again while more are waiting.
  if (n > 0) m_Input.append(chunk, static_cast<size_t>(n));
  // The limit applies only while there is no line end at all, so several complete short lines may
  // together exceed it.
  if (m_Input.size() > kLongestLine && m_Input.find('\n') == std::string::npos) {
    DropClient();
    return;
  }
  ProcessPending();
}

void TScenarioHook::ProcessPending() {
  // Both conditions are tested again after each line, because Execute may have queued an action.
  // Of "click A" and "shown B" sent together, the first is answered "ok" and the second stays in
  // m_Input until the click has begun.
  while (!m_ActionQueued && m_ClientFd >= 0) {
    const size_t end = m_Input.find('\n');
    if (end == std::string::npos) return;
    const TRequest request = SplitRequest(m_Input.substr(0, end));
    // The line leaves the buffer before it is executed, so it cannot be found and run a second
    // time.
    m_Input.erase(0, end + 1);
    const std::string answer = request.Number + Execute(request.Command) + "\n";
    // Answers are short: the socket's buffer takes them whole unless the peer stopped reading.
    if (::send(m_ClientFd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
      // A partly sent answer would leave the peer unable to tell where the next one begins, so the
      // connection is given up. MSG_NOSIGNAL turns a vanished peer into an error here instead of a
      // SIGPIPE that ends the program.
      DropClient();
      return;
    }
  }
}

// The zero timer runs the action from the event loop, after ProcessPending has sent the answer to
// the command that queued it.
void TScenarioHook::Queue(std::function<void()> action) {
  m_ActionQueued = true;
  QTimer::singleShot(0, this, [this, action = std::move(action)] {
    // Lines that came meanwhile are read once the action has begun: inside a modal dialog it opens,
    // or after it.
    m_ActionQueued = false;
    // Set before action() is called, because action() may not return until its modal dialog
    // closes. The dialog's own event loop fires this timer; set afterwards, the "answer" command
    // meant to close the dialog would never be read.
    QTimer::singleShot(0, this, [this] { ProcessPending(); });
    action();
  });
}

std::string TScenarioHook::Execute(const std::string& line) {
  // Only the first space separates: "answer Save as" has the argument "Save as". Without a space,
  // substr takes the whole line as the command.
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const QString argument = space == std::string::npos ? QString() : QString::fromStdString(line.substr(space + 1));
  if (command == "ping") return "pong";
  if (command == "click") {
    // QPointer becomes null if the button is destroyed between the answer and the queued click,
    // which the lambda tests. A button disabled in between ignores click().
    QPointer<QAbstractButton> button = FindWidget<QAbstractButton>(argument);
    if (button == nullptr) return "error: no button " + S(argument);
    if (!button->isVisible()) return "error: hidden " + S(argument);
    if (!button->isEnabled()) return "error: disabled " + S(argument);
    Queue([button] {
      if (button) button->click();
    });
    return "ok";
  }
  if (command == "trigger") {
    QPointer<QAction> action = FindAction(argument);
    if (action == nullptr) return "error: no action " + S(argument);
    if (!action->isVisible()) return "error: hidden " + S(argument);
    if (!action->isEnabled()) return "error: disabled " + S(argument);
    Queue([action] {
      if (action) action->trigger();
    });
    return "ok";
  }
  if (command == "answer") {
    // FindAnswer returns only visible, enabled buttons, so no further tests are needed here.
    QPointer<QAbstractButton> button = FindAnswer(argument);
    if (button == nullptr) return "error: no answer " + S(argument);
    Queue([button] {
      if (button) button->click();
    });
    return "ok";
  }
  if (command == "modal") {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return "none";
    QString text;
    // Only a message box supplies a text; for other dialogs the part after the last "|" is empty.
    // The save dialog, untranslated, reads "lumetra8::TSaveExperimentFrm SaveExperimentFrm|Save
    // Session|".
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    return std::string(modal->metaObject()->className()) + " " + S(modal->objectName()) + "|" +
           S(modal->windowTitle()) + "|" + S(text.simplified());
  }
  if (command == "shown") {
    QWidget* widget = FindWidget<QWidget>(argument);
    return widget != nullptr && widget->isVisible() ? "yes" : "no";
  }
  if (command == "text") {
    QWidget* widget = FindWidget<QWidget>(argument);
    if (widget == nullptr || !widget->isVisible()) return "error: no widget " + S(argument);
    // simplified() turns line breaks into single spaces, which keeps a text of several lines
    // within the one answer line.
    if (auto* label = qobject_cast<QLabel*>(widget)) return S(label->text().simplified());
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return S(line->text().simplified());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return S(plain->toPlainText().simplified());
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return S(spin->text().simplified());
    return "error: no text in " + S(argument);
  }
  if (command == "close") {
    QPointer<QWidget> widget = FindWidget<QWidget>(argument);
    if (widget == nullptr || !widget->isVisible()) return "error: no window " + S(argument);
    // "ok" says that the close was queued, not that it succeeded: the widget may still refuse its
    // close event.
    Queue([widget] {
      if (widget) widget->close();
    });
    return "ok";
  }
  if (command == "list") {
    // The set sorts the names and merges repeats, such as an action attached to both a menu and a
    // toolbar. An empty prefix matches nothing and gives an empty answer.
    std::set<std::string> names;
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->isVisible() && widget->objectName().startsWith(argument) && !argument.isEmpty())
        names.insert(S(widget->objectName()));
      // Only the action's own visibility counts here, so actions of a hidden widget are listed
      // too.
      for (QAction* action : widget->actions())
        if (action->isVisible() && !argument.isEmpty() && action->objectName().startsWith(argument))
          names.insert(S(action->objectName()));
    }
    std::string answer;
    for (const std::string& name : names) answer += (answer.empty() ? "" : " ") + name;
    return answer;
  }
  if (command == "forms") {
    // An application's host object comes with its first window.
    const TPlugBase* host = TPlugBase::Find(S(argument));
    return std::to_string(host == nullptr ? 0 : host->FormCount());
  }
  if (command == "closeapp") {
    // "<app> <first>": the application's windows from the first-th on, as the user closes a window.
    const QStringList words = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const TPlugBase* host = words.size() == 2 ? TPlugBase::Find(S(words[0])) : nullptr;
    if (host == nullptr) return "error: no application " + S(argument);
    std::vector<QPointer<QWidget>> windows;
    // The windows are gathered before the first one closes, since closing may change the count and
    // the positions. With three windows, "closeapp <app> 1" gathers those at 1 and 2.
    for (int i = words[1].toInt(); i < host->FormCount(); ++i) windows.emplace_back(host->FormAt(i));
    if (windows.empty()) return "error: no window of " + S(argument);
    Queue([windows] {
      for (const QPointer<QWidget>& window : windows)
        if (window) window->close();
    });
    return "ok";
  }
  if (command == "winid") {
    // A window whose native handle does not exist yet is passed over, as XWindowId needs one.
    for (const QWidget* window : QApplication::topLevelWidgets())
      if (window->objectName() == argument && window->isVisible() && window->windowHandle() != nullptr)
        return XWindowId(*window);
    return "error: no window " + S(argument);
  }
  if (command == "appwinid") {
    const QStringList words = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const TPlugBase* host = words.size() == 2 ? TPlugBase::Find(S(words[0])) : nullptr;
    if (host == nullptr) return "error: no application " + S(argument);
    const QWidget* window = host->FormAt(words[1].toInt());
    if (window == nullptr) return "error: no window " + S(argument);
    // Only a window of its own has an X window the window manager frames; asking a docked one for its
    // id would make it native.
    if (!window->isWindow() || window->windowHandle() == nullptr) return "error: docked " + S(argument);
    return XWindowId(*window);
  }
  if (command == "focus") {
    QWidget* widget = FindWidget<QWidget>(argument);
    if (widget == nullptr || !widget->isVisible()) return "error: no widget " + S(argument);
    widget->setFocus(Qt::MouseFocusReason);
    // The result is tested because setFocus does not take effect at once when the widget's window
    // is not the active one; that case answers with an error.
    return widget->hasFocus() ? "ok" : "error: no focus for " + S(argument);
  }
  if (command == "active") {
    const QWidget* window = QApplication::activeWindow();
    if (window == nullptr || window->windowHandle() == nullptr) return "none";
    return XWindowId(*window);
  }
  if (command == "exposed") {
    // The graph draws its first frame within the expose event that makes it exposed.
    for (const QWindow* window : QGuiApplication::allWindows())
      if (window->objectName() == argument && window->isExposed()) return "yes";
    return "no";
  }
  if (command == "spectra") {
    const TPlugBase* host = TPlugBase::Find(S(argument));
    // An application that is not found answers 0, the same as one that was handed no spectra.
    return std::to_string(host == nullptr ? 0 : host->SpectraShown());
  }
  if (command == "stamps") {
    // "<serial>=<data stamp>" for each spectrometer in the application's own device store: a stamp that moves on
    // is a spectrum handed to the application.
    const TPlugBase* host = TPlugBase::Find(S(argument));
    const TDevices* store = host == nullptr ? nullptr : host->Devices();
    if (store == nullptr) return "error: no device store of " + S(argument);
    std::string answer;
    for (int i = 0; i < store->Count(); ++i)
      if (const auto device = store->GetItem(i))
        answer += (answer.empty() ? "" : " ") + device->Serial() + "=" + std::to_string(device->DataStamp());
    return answer.empty() ? "none" : answer;
  }
  if (command == "devices") {
    return EachSpectrometer([&](TScopeDeviceBase& scope) {
      // Looked up with find, so asking adds no entry; a serial not yet counted shows 0. Detach and
      // a change of client leave the counts as they are, so a driver should compare two readings.
      const auto it = m_NewResults.find(scope.Serial());
      return std::to_string(it == m_NewResults.end() ? 0 : it->second) + "/" + std::to_string(scope.m_ScansReceived);
    });
  }
  if (command == "wavelengths") {
    // What the spectrum windows are handed: the wavelength of the first and the last pixel of each
    // spectrometer's spectrum record.
    return EachSpectrometer([](TScopeDeviceBase& scope) {
      const PlugSpectrumType& record = scope.m_Spectrum;
      const std::size_t first = record.MeasConfig.m_StartPixel;
      const std::size_t last = record.MeasConfig.m_StopPixel;
      char range[64] = "none";
      // Both indices are checked before the table is read: a stop pixel of 2047 needs at least
      // 2048 wavelengths. Otherwise the answer stays "none".
      if (first <= last && last < record.Wavelength.size())
        std::snprintf(range, sizeof range, "%.1f/%.1f", record.Wavelength[first], record.Wavelength[last]);
      return std::string(range);
    });
  }
  if (command == "series") {
    // The live curves of the Spectrum application's n-th window (0 first), each as
    // "<serial>=<data stamp>/<drawn: 1 or 0>": a curve that is drawn and whose stamp moves on is fed.
    const TPlugBase* host = TPlugBase::Find("Spectrum");
    // dynamic_cast yields null both for a position without a window and for a window of another
    // class, and both end in the same error.
    auto* window = host == nullptr ? nullptr : dynamic_cast<TfrmMDIChild*>(host->FormAt(argument.toInt()));
    if (window == nullptr) return "error: no spectrum window " + S(argument);
    TSeriesList& list = window->Series();
    // Held until the answer is built, so it covers the whole walk over the list.
    TSeriesListLock lock(list);
    std::string answer;
    for (const TSeriesInfo* series : list.Items()) {
      if (series->Kind != TSeriesKind::skLive) continue;
      answer += (answer.empty() ? "" : " ") + series->SerialText + "=" + std::to_string(series->DataStamp) + "/" +
                (series->Active && series->Shown ? "1" : "0");
    }
    return answer.empty() ? "none" : answer;
  }
  if (command == "frames") {
    // Charts met for the first time are counted from now on.
    for (QWidget* widget : QApplication::allWidgets()) {
      auto* chart = qobject_cast<TSpectrumChart*>(widget);
      // A known chart is skipped, as a second connection would count each of its frames twice. The
      // first "frames" answers 0, and a chart created later counts only from the next "frames" on.
      if (chart == nullptr || m_Charts.contains(chart)) continue;
      m_Charts.insert(chart);
      connect(chart, &TSpectrumChart::FrameShown, this, [this] { ++m_Frames; });
      // A new chart may get the address of a destroyed one; left in the set, that address would
      // pass for known and the new chart would never be counted.
      connect(chart, &QObject::destroyed, this, [this, chart] { m_Charts.remove(chart); });
    }
    return std::to_string(m_Frames);
  }
  if (command == "timers") {
    // Which objects of the GUI thread keep a timer running, and how often it fires: what wakes the
    // program at rest.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    std::vector<QObject*> objects{QCoreApplication::instance()};
    for (QObject* child : QCoreApplication::instance()->findChildren<QObject*>()) objects.push_back(child);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      objects.push_back(window);
      for (QObject* child : window->findChildren<QObject*>()) objects.push_back(child);
    }
    // A dialog owned by another window is reached twice, as a top-level window and as a child; the
    // set keeps its timers from being listed twice.
    std::set<QObject*> seen;
    std::string answer;
    for (QObject* object : objects) {
      if (!seen.insert(object).second) continue;
      for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object)) {
        QString name = object->objectName();
        // An object without a name is shown under its nearest named ancestor: an unnamed 100 ms
        // QTimer below OSPMain reads "QTimer/in:OSPMain:100ms".
        for (QObject* up = object->parent(); name.isEmpty() && up != nullptr; up = up->parent())
          if (!up->objectName().isEmpty()) name = QStringLiteral("in:") + up->objectName();
        answer += (answer.empty() ? "" : " ") + std::string(object->metaObject()->className()) + "/" + S(name) + ":" +
                  std::to_string(timer.interval) + "ms";
      }
    }
    return answer.empty() ? "none" : answer;
  }
  // Without a device manager the answer is "no", not an error.
  if (command == "measuring") return HasDeviceManager() && GetDeviceManager().RunUnderWay() ? "yes" : "no";
  return "error: unknown command " + command;
}

}  // namespace lumetra8
