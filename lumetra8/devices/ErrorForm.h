#pragma once
// The device error dialog: one non-modal window for the whole program that shows the last device error
// (spectrometer, failed function, message, code) and lets the user ask not to see that error of that
// function again. A second error while it is open replaces the text; it stays one window. It belongs to
// the main window, or, while a modal dialog is open, to that dialog (so that it comes above it and can
// be answered) until the dialog closes, then to the modal dialog still open, if any. It comes up
// centred on the main window, or beside the timed notes on screen where it would cover one.
// Everything it decides and writes is TErrorReport's; it only shows and asks. GUI thread only.

#include <QDialog>

#include <cstdint>
#include <string>

#include "devices/ErrorReport.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lumetra8 {

class TDeviceBase;

class TErrorform : public QDialog {
  Q_OBJECT

 public:
  explicit TErrorform(QWidget* owner = nullptr);

  // Logs the error and, unless it is suppressed, shows it without waiting: at once, or, asked inside the device
  // manager's own work, once that work has ended. True when suppressed.
  bool ShowError(const std::string& friendlyName, const std::string& functionName, int32_t code);
  // Stores "do not show again" when ticked (never for an error named "Not Found"), then closes.
  void OKButtonClick();
  static std::string ErrorName(int32_t code) { return std::string(DeviceErrorName(code)); }
  void AppendErrorLog(const std::string& line) { m_Report.AppendErrorLog(line); }

  int32_t ErrorCode() const { return m_Code; }
  const std::string& FunctionName() const { return m_Function; }

  // The program's main window, or null without one.
  static QWidget* MainWindowOrNull();

  QLabel* Image1;
  QPushButton* OKButton;
  QCheckBox* CheckBox1;
  QPlainTextEdit* Memo1;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CentreOnMainWindow();
  // Makes `owner` the window's parent (staying shown when it was); the main window instead of a window
  // of its own.
  void TakeOwner(QWidget* owner);
  // True when `window` is this one or one of its own (owned by it, at any depth).
  bool OwnsWindow(const QWidget* window) const;
  // Shows the error `ticket` of ShowError.
  void Display(uint64_t ticket, const std::string& functionName, int32_t code, const std::string& text);

  TErrorReport m_Report;
  int32_t m_Code = 0;
  std::string m_Function;
  // The errors asked to be shown, and the last of them shown.
  uint64_t m_ErrorsAsked = 0;
  uint64_t m_ErrorShown = 0;
};

// The program's error dialog, made on first use (owned by the main window when there is one); null
// when the program has no widgets (a QCoreApplication or none at all).
TErrorform* ErrorForm();

// Shows a device's error: nothing for a code of 0 or above (true); otherwise the dialog's answer (true
// when the user suppressed this error of this function). Without widgets the error is logged the same
// way and nothing is shown.
bool ShowDeviceError(int32_t code, const TDeviceBase& device, const std::string& text);
// The same for a spectrometer known by its name only (one that is not, or no longer, on the list).
bool ShowSpectrometerError(int32_t code, const std::string& name, const std::string& text);

}  // namespace lumetra8
