#pragma once
// The series administration window "Graph parameters": one small panel per series of a chart
// window's list (live, loaded, merged, FWHM, band, peak) to hide it, spline it, change its colour and
// line width, edit a band or remove it.
//
// Threads: widgets live on the GUI thread. Panels hold series ids only and find the series again
// under the list's lock at every use, because the chart thread deletes merged series. The list's
// change and removal notifications come on whichever thread changed the list (the chart thread for
// merged series): they only raise a flag and wake the GUI thread by a queued "drain", which rebuilds
// the panels.

#include <QDialog>
#include <QFrame>

#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "spectrum/SeriesPanelTexts.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace lumetra8 {

class TPlugBase;
class TRestingTimer;
class TSelectSerieForm;
class TSeriesList;

// The base of every series panel.
class TBaseFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TBaseFrame(QWidget* parent = nullptr);

  // Raised by "Remove" with the panel's series id.
  std::function<void(int32_t)> OnRemoveSeries;
  // Raised after every change the user makes to the series.
  std::function<void()> OnEdited;
  TSeriesList* SeriesList = nullptr;
  TPlugBase* Host = nullptr;  // may be null: no device name, no colour message

  int32_t SeriesId() const { return m_SeriesId; }
  // Binds the panel to the series and shows it.
  virtual void SetSeries(const TSeriesPanelInfo& info);
  // Brings the panel up to date.
  virtual void RefreshFrame(const TSeriesPanelInfo& /*info*/) {}

 protected:
  QLabel* AddLabel(const QString& name, const QString& text);
  QLabel* AddTitle(const QString& richText);
  QCheckBox* AddVisibleCheck();
  QCheckBox* AddSplineCheck();
  QSpinBox* AddWidthSpin();
  QComboBox* AddColourSelector(bool postToHost);
  QPushButton* AddRemoveButton();
  // A row of widgets below the others.
  void AddRow(std::initializer_list<QWidget*> widgets);

  // Runs `change` on the series under the list's lock; nothing when the series is gone.
  bool WithSeries(const std::function<void(class TSeriesInfo&)>& change);
  void ShowVisible(bool visible);
  void ShowSpline(bool splined);
  void ShowColour(int32_t colour);
  void ShowWidth(int width);
  static QString Bold(const std::string& text);

  int32_t m_SeriesId = -1;
  int32_t m_DeviceId = 0;
  QVBoxLayout* m_Layout = nullptr;
  QLabel* spectrometerSerial = nullptr;
  QCheckBox* m_Visible = nullptr;
  QCheckBox* m_Spline = nullptr;
  QSpinBox* GraphLineWidth = nullptr;
  QComboBox* DevGraphColor = nullptr;

 private:
  void ColourChosen(int index, bool postToHost);
  void Edited();
};

class TLiveSerieFrm : public TBaseFrame {
  Q_OBJECT

 public:
  explicit TLiveSerieFrm(QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;
  void RefreshFrame(const TSeriesPanelInfo& info) override;

 protected:
  explicit TLiveSerieFrm(bool channelCaption, QWidget* parent);
  void ShowRange(const TSeriesPanelInfo& info);

  QLabel* StartWlLbl = nullptr;
  QLabel* StopWlLbl = nullptr;
  QLabel* StartWlValue = nullptr;
  QLabel* StopWlValue = nullptr;
};

class TMergedSeriesFrm : public TLiveSerieFrm {
  Q_OBJECT

 public:
  explicit TMergedSeriesFrm(QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;
  void RefreshFrame(const TSeriesPanelInfo& info) override;
};

class TLoadedSerieFrm : public TBaseFrame {
  Q_OBJECT

 public:
  explicit TLoadedSerieFrm(QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;
  void RefreshFrame(const TSeriesPanelInfo& info) override;

 private:
  QLabel* SerienumberLbl = nullptr;
  QLabel* CommentLbl = nullptr;
};

class TIntegralSeriesFrm : public TBaseFrame {
  Q_OBJECT

 public:
  TIntegralSeriesFrm(bool integral, QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;

 private:
  void StoreBand();

  bool m_Integral;
  QLabel* m_AxisCaption = nullptr;
  QDoubleSpinBox* StartWavEdt = nullptr;
  QDoubleSpinBox* StopWavEdt = nullptr;
  QDoubleSpinBox* FactorEdt = nullptr;
  bool m_Loading = false;
};

class TFwhmSerieFrm : public TBaseFrame {
  Q_OBJECT

 public:
  explicit TFwhmSerieFrm(QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;
};

class TPeakSeriesFrm : public TBaseFrame {
  Q_OBJECT

 public:
  explicit TPeakSeriesFrm(QWidget* parent = nullptr);
  void SetSeries(const TSeriesPanelInfo& info) override;
  void RefreshFrame(const TSeriesPanelInfo& info) override;

 private:
  QLabel* m_Title = nullptr;
  QLabel* PeakLabel = nullptr;
  std::optional<double> m_ShownX;
};

class TSeriesAdmFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TSeriesAdmFrm(QWidget* parent = nullptr);
  ~TSeriesAdmFrm() override;

  // Binds the window to a list (null detaches); the owner keeps both alive while bound.
  void SetSeriesList(TSeriesList* list);
  TPlugBase* Host = nullptr;
  bool MarkersAdded() const { return m_MarkersAdded; }

  void RebuildFrames();
  // New data or a new measuring state: the panels follow within one refresh interval while shown.
  void RefreshSoon();
  // Whether the refresh timer runs now (false at rest).
  bool Refreshing() const;
  QFrame* FindPanel(int32_t id) const;
  // Drops the panels whose series is gone; returns the number of panels left.
  int RemoveOrphanPanels();
  void RemoveSeries(int32_t id);
  bool AnySeriesChanged() const;

  // The buttons' handlers.
  void NewIntegralClick();
  void CloseAllLoadedClick();

  Q_INVOKABLE void drain();

 signals:
  // The window closed after markers were added or series changed: the owner redraws its charts.
  void ChartsUpdateNeeded();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void AddOrUpdateFrame(const TSeriesPanelInfo& info, int position);
  TBaseFrame* MakeFrame(TPanelKind kind);
  void ListChanged(void* sender);

  TSeriesList* m_List = nullptr;
  QWidget* SeriesPanel = nullptr;
  QVBoxLayout* m_Panels = nullptr;
  std::map<int32_t, QFrame*> m_PanelById;
  TRestingTimer* m_RefreshTimer = nullptr;
  bool m_MarkersAdded = false;
  bool m_Edited = false;
  bool m_CloseReported = true;
  std::atomic<bool> m_DrainQueued{false};
};

}  // namespace lumetra8
