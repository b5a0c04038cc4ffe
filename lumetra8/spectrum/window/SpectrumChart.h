#pragma once
// The spectrum window's chart on Qt Charts: one QLineSeries per curve (refilled by replace), one
// QAreaSeries per marker band, and our own graphics items for the cursor, the base line, marker
// labels and cursors, the visible-spectrum and UV bands and the magnifier. It takes the chart thread's
// frames (TChartView) and reports zooms, scrolls and clicks to its window as signals.
//
// Logarithmic axis: QLogValueAxis takes no minimum of 0 and draws no series holding a value <= 0, so
// the axis starts at the smallest positive value drawn and values <= 0 are drawn at that minimum; the
// ranges the window keeps still say 0.
//
// GUI thread only.

#include <QChartView>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "spectrum/ChartThread.h"
#include "SharedSource/GuiHelpers.h"
#include "spectrum/window/SpectrumViewMath.h"

class QAbstractAxis;
class QAreaSeries;
class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QLogValueAxis;
class QRubberBand;
class QValueAxis;

namespace lumetra8 {
class TMessageFrm;
}

namespace lumetra8 {

class TSpectrumChart : public QChartView, public TChartView {
  Q_OBJECT

 public:
  explicit TSpectrumChart(QWidget* parent = nullptr);
  ~TSpectrumChart() override;

  // --- TChartView
  void ShowFrame(const TChartFrame& frame) override;
  void ShowUserMessage(const std::string& text) override;
  void ShowSaveMessage(const std::string& text) override;
  bool SaveMessageShowing() override;
  void ReleaseSaveMessage() override;

  // --- curves
  void RemoveCurve(int32_t id);
  // Removes every curve and marker whose id is not in the set.
  void KeepOnly(const std::set<int32_t>& ids);
  QLineSeries* CurveSeries(int32_t id) const;
  std::vector<int32_t> CurveIds() const;
  bool HasCurves() const { return !m_Curves.empty(); }
  // The ids the series list still holds; asked at the next frame after RequestPrune (any thread).
  std::function<std::set<int32_t>()> CurrentIds;
  void RequestPrune() { m_PruneWanted.store(true); }

  // --- axes (bottom axis in the unit shown: nm, or cm-1 in wavenumber display)
  void SetXRange(double min, double max);
  void SetYRange(double min, double max);
  TRange XRange() const;
  TRange YRange() const;  // as asked for (0 on a logarithmic axis stays 0)
  void SetLogarithmic(bool on);
  bool Logarithmic() const { return m_Log; }
  void SetInverted(bool on);
  bool Inverted() const;
  void SetGrid(bool on);
  void SetAxisTitles(const QString& left, const QString& bottom);
  QString LeftTitle() const;
  QString BottomTitle() const;
  void SetLegendVisible(bool on);
  bool LegendVisible() const;
  // A shown entry of the legend: its place among the shown entries (0 the first) and the id of the
  // curve it stands for. Marker bands have no entry.
  struct TLegendEntry {
    int Index = -1;
    int32_t CurveId = -1;
    QRect Rect;  // widget pixels
  };
  // The shown entries in legend order; none while the legend is hidden.
  std::vector<TLegendEntry> LegendEntries();
  // The shown entry at a widget pixel, if any.
  std::optional<TLegendEntry> LegendEntryAt(QPoint pixel);
  // Whether the bottom axis is shown in wavenumbers (bands stay in nm and are converted).
  void SetWavenumbers(bool on);

  // Widget pixel of an axis point (the point as drawn: on a logarithmic axis values <= 0 at its
  // minimum); the axis values at a widget pixel.
  QPointF PixelOf(double x, double y) const;
  QPointF ValueAt(QPointF pixel) const;
  QRectF PlotArea() const;

  // --- own items
  void SetCursor(std::optional<double> x, std::optional<double> y = std::nullopt);
  std::optional<double> CursorX() const { return m_CursorX; }
  std::optional<double> CursorY() const { return m_CursorY; }
  void SetBaseLine(std::optional<double> y);
  std::optional<double> BaseLine() const { return m_BaseLineY; }
  void SetVisibleSpectrum(bool on);
  bool VisibleSpectrumShown() const { return m_VisibleSpectrum; }
  void SetUvRegions(bool on);
  bool UvRegionsShown() const { return m_UvRegions; }
  void SetMagnifier(bool on);
  bool MagnifierOn() const { return m_MagnifierOn; }
  void SetMagnification(int percent);
  int Magnification() const { return m_Magnification; }
  // Zoom by dragging may be switched off (a click on a curve shows its information instead).
  void SetZoomAllowed(bool on) { m_ZoomAllowed = on; }
  void SetPalette(const std::vector<int32_t>& colours) { m_Palette = colours; }
  // A window with mouse rules of its own: the hook sees every press first and returns true when it
  // took it (the chart then does nothing with that press or its release).
  std::function<bool(QMouseEvent*)> PressHook;
  // Whether a left press with Ctrl, Shift or Alt adds a marker; otherwise it zooms like any other.
  void SetLeftClickMarkers(bool on) { m_LeftClickMarkers = on; }

 signals:
  void Zoomed(double xMin, double xMax, double yMin, double yMax);
  void Scrolled(double xMin, double xMax, double yMin, double yMax);
  void UndoZoomRequested();
  void MarkerClick(int action, double axisX);
  void LeftPressed(QPoint pixel);
  void RightClicked(QPoint pixel);
  void CurveClicked(int32_t id);
  void UserMessageRequested(QString text);
  // A frame of the chart thread was drawn: what the window shows beside the chart may have changed.
  void FrameShown();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TCurve {
    QLineSeries* Series = nullptr;
    std::vector<double> X, Y;
    bool Active = true;
  };
  struct TMarker {
    QAreaSeries* Band = nullptr;
    QLineSeries* Upper = nullptr;
    QLineSeries* Lower = nullptr;
    QGraphicsSimpleTextItem* Label = nullptr;
    QGraphicsLineItem* Cursor = nullptr;
    TFrameMarker Frame;
  };

  TCurve& CurveFor(const TFrameCurve& c);
  void Refill(TCurve& curve);
  void RefillAll();
  void ApplyMarker(const TFrameMarker& m);
  void RemoveMarker(int32_t id);
  void AttachSeries(QAbstractSeries* series);
  void HideFromLegend(QAbstractSeries* series);
  void ApplyYAxis();
  double LogFloor() const;
  double DrawnY(double y) const;
  void UpdateItems();
  void UpdateTicks();
  int XTicks() const;
  int YTicks() const;
  void PlaceMarkerItems(TMarker& marker);
  TAxisMapping Mapping() const;
  double BandX(double nm) const;

  QChart* m_Chart;
  QValueAxis* m_X;
  QValueAxis* m_YLinear;
  QLogValueAxis* m_YLog;
  bool m_Log = false;
  bool m_Wavenumbers = false;
  double m_YMin = 0, m_YMax = 1;
  std::map<int32_t, TCurve> m_Curves;
  std::map<int32_t, TMarker> m_Markers;
  std::vector<int32_t> m_Palette;

  std::optional<double> m_CursorX, m_CursorY, m_BaseLineY;
  QGraphicsLineItem* m_CursorLine;
  QGraphicsLineItem* m_BaseLineItem;
  QGraphicsSimpleTextItem* m_BaseLineLabel;
  bool m_VisibleSpectrum = false;
  bool m_UvRegions = false;
  std::vector<QGraphicsRectItem*> m_VisibleBands;
  std::vector<QGraphicsRectItem*> m_UvBandItems;
  std::vector<QGraphicsSimpleTextItem*> m_UvLabels;
  bool m_MagnifierOn = false;
  int m_Magnification = 40;
  QGraphicsPixmapItem* m_Magnifier;
  QGraphicsRectItem* m_MagnifierFrame;
  bool m_InMagnifierUpdate = false;

  // Mouse.
  bool m_ZoomAllowed = true;
  bool m_LeftClickMarkers = true;
  QPoint m_PressPoint;
  Qt::MouseButton m_PressButton = Qt::NoButton;
  bool m_Zooming = false;
  QRubberBand* m_RubberBand = nullptr;
  QPoint m_LastScrollPoint;

  std::atomic<bool> m_PruneWanted{false};
  TMessageFrm* m_SaveMessage = nullptr;
};

}  // namespace lumetra8
