/*
 * Forwards what the device layer asks to whichever of Panel, Settings and Window is set at that
 * moment; the pointers are looked up anew on each call, so they may be set late and cleared early.
 * Log lines take a path of their own: they are queued under a mutex, then IssueLogWake is run on
 * the application's thread so that the queue can be emptied with TakeIssueLogLines. AskUser turns
 * button bits into a message box and its answer back into one bit, with UnattendedAnswer as the
 * fallback.
 */
#include "main/MainProgramServices.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include "main/AppSession.h"
#include "main/ApplicationSettings.h"
#include "SharedSource/DebugLog.h"
#include "files/SpectrumFileIO.h"

namespace lumetra8 {

TMainProgramServices::TMainProgramServices(const std::string& settingsFolder)
    : m_Files(std::make_unique<TSpectrumFileIO>()), m_SettingsFolder(settingsFolder) {
  SetOptionDefaults(m_Options);
  m_Files->SetDataFolder(settingsFolder);
  m_Files->SetOutputFolder(settingsFolder);
}

// Defined here because destroying m_Files needs the complete TSpectrumFileIO type.
TMainProgramServices::~TMainProgramServices() = default;

std::string TMainProgramServices::ExperimentFolder() {
  return Panel != nullptr ? Panel->ExperimentFolder() : m_SettingsFolder;
}

std::string TMainProgramServices::ExperimentName() {
  return Panel != nullptr ? Panel->ExperimentName() : std::string("New Experiment");
}

bool TMainProgramServices::HasEthernetSerial(const std::string& serial) {
  return Settings != nullptr && Settings->HasEthernetSerial(serial);
}

int32_t TMainProgramServices::StoredScanMode() { return Settings != nullptr ? Settings->MeasureMode : -2; }

// Without settings the mode is dropped, not kept for later: StoredScanMode goes on answering -2.
void TMainProgramServices::StoreScanMode(int32_t mode) {
  if (Settings != nullptr) Settings->MeasureMode = mode;
}

void TMainProgramServices::SetAutoSaveSpectra(bool on) {
  if (Settings != nullptr) Settings->SetAutoSaveSpectra(on);
}

void TMainProgramServices::ShowSpectrometerSettings(TScopeDeviceBase& device, bool modal) {
  if (SpectrometerSettings) {
    SpectrometerSettings(device, modal);
    return;
  }
  WriteDebugLog("Spectrometer settings are not available in this build");
}

std::string TMainProgramServices::LineFileFolder() { return Settings != nullptr ? Settings->LitFolder : std::string(); }

void TMainProgramServices::SetLineFileFolder(const std::string& folder) {
  if (Settings != nullptr) Settings->LitFolder = folder;
}

void TMainProgramServices::AddIssueLogLine(const std::string& line) {
  {
    // The lock ends with this block, before the wake: on the GUI thread the wake runs at once and
    // may call TakeIssueLogLines, which locks the same non-recursive mutex and would deadlock.
    std::lock_guard lock(m_LogMutex);
    m_Log.push_back(line);
    // A flood of errors must not grow without end while the GUI thread is busy.
    while (m_Log.size() > 10000) m_Log.pop_front();
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !IssueLogWake) return;
  if (QThread::currentThread() == app->thread()) {
    IssueLogWake();
  } else {
    QMetaObject::invokeMethod(
        app,
        [this] {
          // Tested again because the main window may have cleared the hook between the queueing
          // and this call.
          if (IssueLogWake) IssueLogWake();
        },
        Qt::QueuedConnection);
  }
}

// Copying and clearing under one lock means a line added meanwhile is neither lost nor handed out
// twice.
std::vector<std::string> TMainProgramServices::TakeIssueLogLines() {
  std::lock_guard lock(m_LogMutex);
  std::vector<std::string> lines(m_Log.begin(), m_Log.end());
  m_Log.clear();
  return lines;
}

TMsgDlgButton UnattendedAnswer(uint32_t buttons) {
  for (TMsgDlgButton b : {mbNo, mbCancel, mbAbort})
    if ((buttons & b) != 0) return b;
  // Tries the bits from the lowest up to mbClose; a mask of 0 matches none and gives mbOK.
  for (uint32_t bit = 1; bit != 0 && bit <= mbClose; bit <<= 1)
    if ((buttons & bit) != 0) return static_cast<TMsgDlgButton>(bit);
  return mbOK;
}

TMsgDlgButton TMainProgramServices::AskUser(const std::string& text, TMsgDlgType type, uint32_t buttons) {
  WriteDebugLog("USER QUESTION: " + text);
  if (AnswerNo) {
    std::fprintf(stderr, "lumetra8: question: %s\n", text.c_str());
    return UnattendedAnswer(buttons);
  }
  struct Pair {
    TMsgDlgButton Ours;
    QMessageBox::StandardButton Qt;
  };
  // mbAll and mbYesToAll share one Qt button, so the way back must also test which of them was
  // offered.
  static constexpr Pair kPairs[] = {
      {mbYes, QMessageBox::Yes},           {mbNo, QMessageBox::No},        {mbOK, QMessageBox::Ok},
      {mbCancel, QMessageBox::Cancel},     {mbAbort, QMessageBox::Abort},  {mbRetry, QMessageBox::Retry},
      {mbIgnore, QMessageBox::Ignore},     {mbAll, QMessageBox::YesToAll}, {mbNoToAll, QMessageBox::NoToAll},
      {mbYesToAll, QMessageBox::YesToAll}, {mbHelp, QMessageBox::Help},    {mbClose, QMessageBox::Close}};
  QMessageBox::StandardButtons qtButtons;
  for (const Pair& p : kPairs)
    if ((buttons & p.Ours) != 0) qtButtons |= p.Qt;
  // With no known bit the box still gets an OK button; its answer matches no offered bit and falls
  // through to UnattendedAnswer.
  if (qtButtons == QMessageBox::NoButton) qtButtons = QMessageBox::Ok;
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (type) {
    case TMsgDlgType::Warning:
      icon = QMessageBox::Warning;
      break;
    case TMsgDlgType::Error:
      icon = QMessageBox::Critical;
      break;
    case TMsgDlgType::Confirmation:
      icon = QMessageBox::Question;
      break;
    default:
      break;
  }
  QMessageBox box(icon, QStringLiteral("Lumetra 8"), QString::fromStdString(text), qtButtons, Window);
  // Keeps Qt from reading markup into a text that holds file names or error messages.
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  for (const Pair& p : kPairs)
    if (p.Qt == answer && (buttons & p.Ours) != 0) return p.Ours;
  return UnattendedAnswer(buttons);
}

}  // namespace lumetra8
