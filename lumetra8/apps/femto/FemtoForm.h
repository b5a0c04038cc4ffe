#pragma once
// The femto window ("Femto Peak Tracing"): follows one peak-width result (type 2) that another
// application publishes, such as a spectrum window's FWHM marker, turns each new value into the pulse
// width of a femtosecond pulse, shows the four values, publishes them (type 3) and appends records to
// its ".lad" log on request.
//
// Pushed values reach ResultPushed on the GUI thread (the result store delivers them there), so the
// intake, the pulse width and the publishing run there; a 100 ms single-shot timer refreshes the shown
// values at most ten times a second.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "SharedSource/UserMessages.h"
#include "apps/femto/FemtoCalc.h"
#include "host/NorPlugInForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace lumetra8::femto {

class TFemtoForm : public TNorPlugInForm {
  Q_OBJECT

 public:
  explicit TFemtoForm(TPlugBase& host);
  ~TFemtoForm() override;

  // --- What the host calls ---------------------------------------------------------------------------
  void ResultPushed(const TResultRecord& record, const void* value) override;
  void ResultListChanged() override;
  void FormClose() override;
  void SetDefaultPath(const QString& folder) override;
  void ChangeCaption(const QString& caption) override;

  // --- Handlers -----------------------------------------------------------------------------------
  void FormShow();
  void SelectPlugInSelect();
  void ValueSelectSelect();
  // "Save": appends one record to the log.
  void AdvGlowButton1Click();
  // Shows the current value (the display timer's step).
  void ShowValues();

  // --- State --------------------------------------------------------------------------------------
  const std::filesystem::path& LogFile() const { return m_LogFile; }
  int RecordCount() const { return m_RecordCount; }
  int CurrentIndex() const { return m_CurrentIndex; }
  // Nothing when the last value gave none (shown "N.A.", not published).
  std::optional<double> LastPulseWidth() const { return m_LastPulseWidth; }
  const std::optional<TResultRecord>& Followed() const { return m_Followed; }
  const LumetraResultValue40& CurrentValue() const { return m_Current; }
  bool DisplayPending() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void RebuildValueList();
  void TakeValue(const TFollowedValue& value);
  // The stored value of the followed entry; null before it has one.
  const TFollowedValue* ShownValue() const;
  // The value's pulse width; NaN (shown and logged "N.A.") when it has none.
  static double PulseWidthOf(const TFollowedValue& value);
  void UseLogFolder(const QString& folder);
  void ShowRecordCount();
  TResultInfo OwnResult() const;

  QComboBox* m_SelectPlugIn = nullptr;
  QComboBox* m_ValueSelect = nullptr;
  QLineEdit* m_PeakCount = nullptr;
  QLineEdit* m_PeakNm = nullptr;
  QLineEdit* m_Fwhm = nullptr;
  QLineEdit* m_PulseWidth = nullptr;
  QLineEdit* m_Comment = nullptr;
  QLabel* m_RecordsLabel = nullptr;
  QTimer* m_Display = nullptr;

  bool m_Shown = false;
  std::filesystem::path m_LogFile;
  int m_RecordCount = 0;
  std::optional<TResultRecord> m_Followed;
  // The host's list as the two boxes were built from it; their entries carry indexes into it.
  std::vector<TResultRecord> m_ListCopy;
  // Values received, per value-list index, kept for the window's life.
  std::vector<std::optional<TFollowedValue>> m_Values;
  int m_CurrentIndex = -1;
  std::optional<double> m_LastPulseWidth;
  // The user was told that a value gave no pulse width; told again after a good one.
  TToldOnce m_ToldNoPulseWidth;
  LumetraResultValue40 m_Current{};
  static constexpr int32_t kResultKey = 1;
};

void RegisterFemtoWindowClass();
void UnregisterFemtoWindowClass();

}  // namespace lumetra8::femto
