#include "main/ProgramStart.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTranslator>

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "LumetraVersion.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "devices/DeviceManager.h"
#include "devices/FomMotor.h"
#include "main/EndSignals.h"
#include "main/MainProgramServices.h"
#include "main/MainWindow.h"
#include "main/MainWindowPartsDefault.h"
#include "main/ScenarioHook.h"
#include "settings/OptionsDialogRules.h"
#include "SharedSource/QtUserMessages.h"
#include "main/StandInSpectrum.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "SharedSource/WindowFit.h"
#include "host/BuiltInEntryTables.h"
#include "apps/chemometry/ChemometryApplication.h"
#include "apps/colour/ColourApplication.h"
#include "apps/colour/Cooreftableform.h"
#include "apps/irradiance/IrradianceApplication.h"
#include "history/HistoryCalculations.h"
#include "apps/raman/RamanApplication.h"
#include "apps/thinfilm/ThinFilmApplication.h"
#include "apps/femto/FemtoForm.h"
#include "apps/fwhm/FwhmForm.h"
#include "apps/spectrum3d/Spectrum3DForm.h"
#include "spectrum/window/SpectrumWindow.h"
#include "history/HistoryBinding.h"
#include "history/TimeSeriesChild.h"
#include "instancelock/InstanceLock.h"
#include "profile/UserProfile.h"

namespace lumetra8 {

namespace {

// Messages of an unattended run: written to stderr, never waited for.
class TStderrMessageSink : public TUserMessageSink {
 public:
  void UserMessage(const std::string& text) override { std::fprintf(stderr, "lumetra8: message: %s\n", text.c_str()); }
  void TimedMessage(const lumetra8::TimedMessage& message) override {
    std::fprintf(stderr, "lumetra8: message: %s\n", message.Text.c_str());
  }
};

void Refuse(bool unattended, const QString& text) {
  if (unattended) {
    std::fprintf(stderr, "lumetra8: %s\n", text.toLocal8Bit().constData());
    return;
  }
  QMessageBox::critical(nullptr, QStringLiteral("Lumetra 8"), text);
}

// Takes a named guard alone, and with `thenShared` keeps it shared from then on; false (after saying why)
// when another process holds it or it cannot be made.
bool TakeGuard(platform::TInstanceLock& lock, const std::string& name, const QString& heldText, bool unattended,
               bool thenShared = false) {
  platform::TInstanceLockResult result = lock.Acquire(name);
  // Another program may take it alone while it changes to shared: that one holds it then.
  if (result == platform::TInstanceLockResult::Acquired && thenShared) result = lock.LetOthersShare();
  switch (result) {
    case platform::TInstanceLockResult::Acquired:
      return true;
    case platform::TInstanceLockResult::HeldElsewhere:
      Refuse(unattended, heldText);
      return false;
    case platform::TInstanceLockResult::Failed:
      break;
  }
  Refuse(unattended, QStringLiteral("Cannot take the instance lock: %1").arg(QString::fromStdString(lock.Error())));
  return false;
}

// The language of "Program\Language" in appsettings.xml, else the system's.
QString ChosenLanguage(const std::filesystem::path& settingsFolder) {
  TXMLLib xml;
  std::string language;
  if (std::filesystem::exists(settingsFolder / "appsettings.xml")) {
    xml.Open(settingsFolder / "appsettings.xml");
    xml.SelectSection("OSP_DEFAULT_APPLICATION_SETTINGS");
    language = xml.ReadString("Program\\Language", "");
  }
  if (!language.empty()) return QString::fromStdString(language);
  return QLocale::system().name();
}

int SelfTestRounds() {
  const char* value = std::getenv("LUMETRA_SELF_TEST");
  if (value == nullptr || *value == '\0') return 0;
  const int n = std::atoi(value);
  return n > 0 ? n : 1;
}

// Seconds the self-test leaves the program at rest before it starts measuring and after it stopped
// (LUMETRA_SELF_TEST_REST), so what the program costs while idle can be measured from outside.
int SelfTestRestSeconds() {
  const char* value = std::getenv("LUMETRA_SELF_TEST_REST");
  if (value == nullptr || *value == '\0') return 0;
  return std::clamp(std::atoi(value), 0, 3600);
}

// Counts the device manager's new-data rounds of the self-test and closes the window after enough.
class TSelfTest {
 public:
  TSelfTest(TOSPMain& window, int rounds, int restSeconds)
      : m_Window(window), m_Rounds(rounds), m_RestMs(restSeconds * 1000) {}
  void Begin() {
    TDelegateList::AddValue(GetDeviceManager().OnNewData, TValueEvent(this, &TSelfTest::NewData));
    QTimer::singleShot(m_RestMs + 60000, &m_Window, [this] {
      if (m_Done) return;
      std::fprintf(stderr, "lumetra8: self-test: no new data for 60 s\n");
      Result = 3;
      Finish();
    });
    if (m_RestMs > 0) std::fprintf(stderr, "lumetra8: self-test: window shown, resting %d s\n", m_RestMs / 1000);
    QTimer::singleShot(m_RestMs, &m_Window, [this] { m_Window.StartStopBtnClick(); });
  }
  void End() {
    if (HasDeviceManager())
      TDelegateList::RemoveValue(GetDeviceManager().OnNewData, TValueEvent(this, &TSelfTest::NewData));
  }
  int Result = 0;

 private:
  void NewData(void*, int32_t) {
    if (m_Done || ++m_Seen < m_Rounds) return;
    std::fprintf(stderr, "lumetra8: self-test: %d rounds of new data\n", m_Seen);
    if (m_RestMs > 0) {
      m_Done = true;
      // Out of the data event: the stop waits for the devices.
      QTimer::singleShot(0, &m_Window, [this] {
        if (GetDeviceManager().RunUnderWay()) m_Window.StartStopBtnClick();
        std::fprintf(stderr, "lumetra8: self-test: stopped, resting %d s\n", m_RestMs / 1000);
        QTimer::singleShot(m_RestMs, &m_Window, [this] { m_Window.close(); });
      });
      return;
    }
    Finish();
  }
  void Finish() {
    m_Done = true;
    QTimer::singleShot(0, &m_Window, [this] { m_Window.close(); });
  }
  TOSPMain& m_Window;
  int m_Rounds;
  int m_RestMs;
  int m_Seen = 0;
  bool m_Done = false;
};

}  // namespace

// Besides the calculations, evaluators and dialogs of the history library, the channels show the
// irradiance parameters' names and units in the program's language and pick reference colours from
// the object-colour application's table, which lives beside the history channels.
THistoryServices ProgramHistoryServices() {
  THistoryServices services;
  AddHistoryCalculations(services);
  AddHistoryEvaluators(services);
  services.TranslateIrradiance = [](const char* english) {
    return QCoreApplication::translate("THistoryFunctionSettings", english).toStdString();
  };
  // The table file chosen with "DB" holds for the rest of the run (GUI thread only).
  auto tableFile = std::make_shared<std::string>();
  THistoryColourTable& table = services.ColourTable;
  table.TableFile = [tableFile] { return *tableFile; };
  table.SetTableFile = [tableFile](const std::string& file) { *tableFile = file; };
  table.Pick = [tableFile](QWidget* parent) -> std::optional<THistoryReferenceColour> {
    // On the heap: the parent may go while the dialog is open.
    QPointer<colour::Tcooreftableform> form = new colour::Tcooreftableform(parent);
    form->SetDataFolder(HasProgramServices() ? QString::fromStdString(ProgramServices().ExperimentFolder())
                                             : QString());
    form->SetTableFile(QString::fromStdString(*tableFile));
    const int result = form->exec();
    if (!form) return std::nullopt;
    std::optional<THistoryReferenceColour> chosen;
    if (result == QDialog::Accepted)
      chosen = THistoryReferenceColour{form->L(), form->a(), form->b(), form->ProductId().toStdString()};
    delete form.data();
    return chosen;
  };
  return services;
}

bool TaskIsExiting(std::string_view stat) {
  // "tid (name) state ppid pgrp session tty tpgid flags ...": the name may hold spaces and brackets.
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string_view::npos) return true;
  std::istringstream fields{std::string(stat.substr(nameEnd + 1))};
  std::string state;
  long long skipped = 0;
  unsigned long flags = 0;
  fields >> state;
  for (int i = 0; i < 5; ++i) fields >> skipped;
  fields >> flags;
  if (!fields || state.empty()) return true;
  // The kernel marks a thread exiting before it wakes the thread that joins it, and lists it until
  // it is reaped.
  constexpr unsigned long kExiting = 0x4;
  return state[0] == 'Z' || state[0] == 'X' || state[0] == 'x' || (flags & kExiting) != 0;
}

std::vector<std::string> ForeignThreadsLeft() {
  std::vector<std::string> names;
  const pid_t self = gettid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (std::atoi(entry.path().filename().c_str()) == self) continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    if (TaskIsExiting(stat)) continue;  // joined, or gone since the folder was read
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Qt's own: the X connection's reader, D-Bus, the thread pool and the file watcher it starts on demand.
    if (name.starts_with("QXcb") || name.starts_with("QDBus") || name == "Thread (pooled)" ||
        name.starts_with("QFileInfoGather") || name.starts_with("QInotify") || name == "gmain" || name == "gdbus" ||
        name == "dconf worker")
      continue;
    names.push_back(name);
  }
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps a thread of its own for the life of the process, named after the process.
  std::ifstream comm("/proc/self/comm");
  std::string own;
  std::getline(comm, own);
  if (auto it = std::find(names.begin(), names.end(), own); it != names.end()) names.erase(it);
#endif
  return names;
}

bool InstallLocaliser(QTranslator& translator, const std::filesystem::path& settingsFolder) {
  const QString file = QStringLiteral("lumetra8_") + ChosenLanguage(settingsFolder) + QStringLiteral(".qm");
  const QString path = QString::fromStdString((settingsFolder / file.toStdString()).string());
  // An exact file only: no fallback to other names, so a wrong file never half-translates the program.
  if (!QFile::exists(path) || !translator.load(path)) return false;
  return QCoreApplication::installTranslator(&translator);
}

bool CommandLineInfo(int argc, char** argv, std::string& text) {
  const std::string version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                              std::to_string(kVersionRelease) + "." + std::to_string(kVersionBuild);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {
      text = "Lumetra 8 " + version + " (" + kVersionComment + ")\n";
      return true;
    }
    if (argument == "--help") {
      const auto guide = platform::ProgramResourceDir() / "Help" / "LUMETRA 8 Manual.html";
      text =
          "Usage: lumetra8 [--help | --version]\n"
          "\n"
          "Lumetra 8 " +
          version +
          ", a desktop suite for fibre-optic spectrometers. Without a spectrometer\n"
          "it offers demo mode. Any other argument only makes the program folder the working folder.\n"
          "\n"
          "  --help                print this text and exit\n"
          "  --version             print the version and exit\n"
          "\n"
          "Environment:\n"
          "  USERPROFILE           profile folder (default: HOME); settings lie in Quelmar/Lumetra8 below it\n"
          "  LUMETRA_SELF_TEST=n   run unattended, measure n rounds and close; exit code 0 done, 1 start\n"
          "                        refused, 3 no new data within 60 s, 4 a thread still running at the end\n"
          "  LUMETRA_SELF_TEST_REST=s  with the self-test: rest s seconds before measuring and after the stop\n"
          "  LUMETRA_SCENARIO=name (tests) take commands on the socket name in XDG_RUNTIME_DIR\n"
          "  AcceptedVendorIds     hexadecimal USB vendor ids of the spectrometer boards\n"
          "\n"
          "User guide: " +
          guide.string() + "\n";
      return true;
    }
  }
  return false;
}

void RegisterProgramApplications() {
  RegisterBuiltInApplications();
  chemometry::RegisterChemometryApplication();
  colour::RegisterColourApplication();
  irradiance::RegisterIrradianceApplication();
  raman::RegisterRamanApplication();
  thinfilm::RegisterThinFilmApplication();
  RegisterSpectrumWindowClass();
  fwhm::RegisterFwhmWindowClass();
  femto::RegisterFemtoWindowClass();
  spectrum3d::RegisterSpectrum3DWindowClass();
  RegisterTimeSeriesWindowClass(std::make_shared<const THistoryServices>(ProgramHistoryServices()));
  RegisterStandInSpectrumWindow();  // only where no spectrum window class is registered
}

int RunLumetra(int argc, char** argv) {
  if (std::string info; CommandLineInfo(argc, argv, info)) {
    std::fputs(info.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const int selfTestRounds = SelfTestRounds();
  const bool unattended = selfTestRounds > 0;
  const std::filesystem::path settingsFolder = platform::SettingsDir(true);

  // Once, before any thread exists; the network worker's transfers rely on it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  struct CurlCleanup {
    ~CurlCleanup() { curl_global_cleanup(); }
  } curlCleanup;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumetra 8"));
  // Numbers the user reads and types, and the files written in the user's format, take the locale's sign.
  SetUserDecimalSeparator(DecimalSeparatorOf(QLocale::system()));
  // The program ends with its main window (EndProgram), not with the last window of any kind.
  QApplication::setQuitOnLastWindowClosed(false);
  // A laptop's screen holds every window and dialog whole, its buttons in reach and its title whole.
  KeepWindowsOnScreen();

  QTranslator translator;
  InstallLocaliser(translator, settingsFolder);

  platform::TInstanceLock programLock, libraryLock;
  if (!TakeGuard(programLock, "Lumetra8Semaphore", QObject::tr("Lumetra8 is already running!"), unattended)) return 1;
  // Every program that uses the device library shares its guard from OSP_Init to OSP_Done: taken alone
  // only while none runs, then shared, so that this program's own OSP_Init joins it.
  if (!TakeGuard(libraryLock, "OSPSemaphore", QObject::tr("Another program using the Quorix DLL is already running!"),
                 unattended, true))
    return 1;

  // A start with arguments runs from the program's folder.
  if (argc > 1) {
    std::error_code ec;
    std::filesystem::current_path(platform::ProgramDir(), ec);
  }

  if (unattended)
    SetUserMessageSink(std::make_shared<TStderrMessageSink>());
  else
    InstallQtUserMessages([] { return HasProgramServices() ? ProgramServices().MainWindow() : nullptr; });

  RegisterProgramApplications();
  InstallOptionsListHooks([] { return HasDeviceManager() ? &GetDeviceManager() : nullptr; });

  auto services = std::make_shared<TMainProgramServices>(settingsFolder.string() + "/");
  services->AnswerNo = unattended;
  SetProgramServices(services);

  // Before the window: its start may already ask a question the test answers.
  std::string scenarioError;
  std::unique_ptr<TScenarioHook> scenario = TScenarioHook::FromEnvironment(scenarioError);
  if (!scenarioError.empty()) {
    std::fprintf(stderr, "lumetra8: %s\n", scenarioError.c_str());
    return 1;
  }

  int result = 0;
  {
    auto window = std::make_unique<TOSPMain>(*services, DefaultMainWindowParts());
    window->Create();
    if (scenario) scenario->Attach();
    // Out of the close event, whose caller still works on the window; gone with the window.
    QObject::connect(
        window.get(), &TOSPMain::Closed, window.get(), [&closed = *window] { EndProgram(closed); },
        Qt::QueuedConnection);
    window->show();
    window->FormShow();
    // From now on the desktop's or the system's end closes the window as the user does, without asking.
    TEndSignals endSignals(*window);
    std::unique_ptr<TSelfTest> selfTest;
    if (unattended) {
      selfTest = std::make_unique<TSelfTest>(*window, selfTestRounds, SelfTestRestSeconds());
      selfTest->Begin();
    }
    TNestedWait::SetMainLoopLevel(1);
    // A window closed while it opened has ended the program already.
    if (!window->isHidden()) result = QApplication::exec();
    // The devices are freed and the library ended below; a signal now must not cut that short.
    endSignals.EndBegun();
    TNestedWait::SetMainLoopLevel(0);
    // What went away during a wait that the end interrupted.
    TNestedWait::FreeAllPending();
    if (selfTest) {
      selfTest->End();
      if (selfTest->Result != 0) result = selfTest->Result;
    }
    window.reset();
  }
  scenario.reset();
  // Whatever subscribed to the device manager is gone: now the manager and the device library.
  ExitDeviceManager();
  SetProgramServices(nullptr);
  SetUserMessageSink(nullptr);
  QCoreApplication::processEvents();
  if (unattended) {
    std::vector<std::string> left = ForeignThreadsLeft();
    // A driver's call the end gave up is the driver's to end, which it may never do (a serial line that hangs):
    // the program ended what it could, and says what it had to leave.
    if (fom::DriverCallsLeft() > 0 && std::erase(left, std::string(fom::kDriverCallThread)) > 0) {
      std::fprintf(stderr,
                   "lumetra8: the multiplexer's RS-232 driver had not returned from a call at the end; the call "
                   "ends with the program\n");
    }
    for (const std::string& name : left) std::fprintf(stderr, "lumetra8: thread left running: %s\n", name.c_str());
    if (!left.empty() && result == 0) result = 4;
  }
  return result;
}

}  // namespace lumetra8
