#pragma once
// The "Save Periodically" form of a chart window: the grid of periodic-saving outputs over the
// window's TPeriodicSaver, and the window's periodic-saving seam for its chart thread.
//
// Threads: widgets on the GUI thread. The chart thread calls the TPeriodicSaveSink operations, which
// go straight to the saver (it has its own lock). Messages the saver raises on the chart thread (all
// numbers taken, a failed write) wake the GUI thread by a queued "drain", which takes them out of the
// saver's mailbox and shows them. The owner stops its chart thread before it frees the form.

#include <QDialog>

#include <atomic>

#include "spectrum/PeriodicSaver.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace lumetra8 {

class TSelectSerieForm;

class TSavePeriodicallyFrm : public QDialog, public TPeriodicSaveSink {
  Q_OBJECT

 public:
  // `wall` stamps file names with the date and time.
  explicit TSavePeriodicallyFrm(QWidget* parent = nullptr, TPeriodicSaver::TWallClock wall = WallClockNow);
  ~TSavePeriodicallyFrm() override;

  TPeriodicSaver& Saver() { return m_Saver; }
  void SetSeriesList(TSeriesList* list);
  void SetDefaultFolder(const std::string& folder) { m_Saver.SetDefaultFolder(folder); }
  // Status 1 starts a measurement (editing locked); any other ends it.
  void SetMeasuring(int status);
  // Why the settings did not reach the file; empty when they did.
  [[nodiscard]] std::string SaveSettingsToXML(const std::string& fileName, const std::string& root,
                                              const std::string& node) const;
  void LoadSettingsFromXML(const std::string& fileName, const std::string& root, const std::string& node);

  // "Add output".
  void AddSaveOutputClick();
  void RefreshGrid();

  // --- TPeriodicSaveSink (chart thread)
  void SaveSeriesIfDue(const std::string& seriesKey) override { m_Saver.SaveSeriesIfDue(seriesKey); }
  bool HasOutputs() override { return m_Saver.HasOutputs(); }
  int SavedFiles() override { return m_Saver.SavedFiles(); }
  void MeasurementStarted() override { m_Saver.MeasurementStarted(); }
  void MeasurementStopped() override { m_Saver.MeasurementStopped(); }
  void AfterPass() override { m_Saver.AfterPass(); }

  Q_INVOKABLE void drain();

  enum TColumn { colId, colScans, colInterval, colDelay, colLocation, colAscii, colDelete, colCount };

  QPushButton* AddOutputBtn = nullptr;
  QTableWidget* SettingsGrid = nullptr;
  QCheckBox* AddDateCheck = nullptr;
  QCheckBox* AddTimeCheck = nullptr;
  QLabel* InfoLabel = nullptr;
  QPushButton* SaveBtn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillRow(int row, const TOutputToSave& entry);
  void Store(int32_t handle, const std::function<void(TOutputToSave&)>& change);
  void ChooseLocation(int32_t handle);
  void ShowEditState();

  TPeriodicSaver m_Saver;
  TSeriesList* m_List = nullptr;
  TSelectSerieForm* m_Picker = nullptr;
  std::atomic<bool> m_DrainQueued{false};
};

}  // namespace lumetra8
