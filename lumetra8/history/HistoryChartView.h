#pragma once
// The chart of a history window on Qt Charts: the channel's line (from the chart model, drawn as the
// lowest and highest point of each pixel column, at most ten times a second), the line of a loaded
// ".dat" file, and the band picture of pushed spectra (one column per pixel, one row per band). Rubber
// band zoom; a right click undoes it. GUI thread only.

#include <QChartView>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

#include "history/HistoryChartModel.h"

class QGraphicsPixmapItem;
class QLineSeries;
class QValueAxis;

namespace lumetra8 {

class THistoryChartView : public QChartView {
  Q_OBJECT

 public:
  explicit THistoryChartView(QWidget* parent = nullptr);

  void SetModel(const THistoryChartModel* model) { m_Model = model; }
  // The model changed: redrawn within 100 ms (never more often).
  void ModelChanged();
  // Redraws now.
  void Redraw();

  // Axes: a fixed range, or automatic (the data's range).
  void SetXRange(double min, double max);
  void SetXAutomatic();
  void SetYRange(double min, double max);
  void SetYAutomatic();
  // The ranges of a chart without points; automatic axes keep them until points come (a run whose
  // values are all N.A. shows its own empty chart, not the ranges of the run before).
  void ResetRanges();
  bool XAutomatic() const { return m_XAuto; }
  bool YAutomatic() const { return m_YAuto; }
  std::pair<double, double> XRange() const;
  std::pair<double, double> YRange() const;
  void SetXTitle(const QString& title);
  void SetYTitle(const QString& title);
  QString XTitle() const;
  QString YTitle() const;
  void SetXTick(double interval);
  double XTick() const;

  void SetMainColour(const QColor& colour);
  void SetMainVisible(bool visible);
  bool MainVisible() const;
  // The line of a loaded data file.
  void SetFilePoints(const std::vector<std::pair<double, double>>& points);
  void SetFileVisible(bool visible);
  int FilePointCount() const;
  void SetTitle(const QStringList& lines);
  QString Title() const;

  // How many points the channel's line holds as drawn (at most two per pixel column).
  int DrawnPointCount() const;
  int Redraws() const { return m_Redraws; }
  bool Zoomed() const { return m_Zoomed; }
  void UndoZoom();

 signals:
  void Zoom();
  void ZoomUndone();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ApplyAutomaticRanges();
  void DrawBands();

  const THistoryChartModel* m_Model = nullptr;
  QLineSeries* m_Main = nullptr;
  QLineSeries* m_File = nullptr;
  QValueAxis* m_X = nullptr;
  QValueAxis* m_Y = nullptr;
  QGraphicsPixmapItem* m_BandItem = nullptr;
  QTimer m_Frame;
  bool m_Dirty = false;
  bool m_XAuto = true;
  double m_XStep = 1;  // the smallest step between time labels the window asks for
  bool m_YAuto = true;
  bool m_Zoomed = false;
  int m_Redraws = 0;
};

}  // namespace lumetra8
