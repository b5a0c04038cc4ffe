/*
 * A chart view that draws curves and markers handed over in frames and lays its own items over
 * them: cursor, base line, colour bands and magnifier. ShowFrame stores the data by id, Refill
 * hands the points to the chart library, and UpdateItems places the rest through Mapping and
 * ChartPoint, again when a range or the plot area changes. Mouse input goes the other way: ValueAt
 * turns pixels into axis values, which change the ranges and are sent out as signals. The asked Y
 * range is held in m_YMin and m_YMax, since a logarithmic axis cannot show zero or less.
 */
#include "spectrum/window/SpectrumChart.h"

#include <QAreaSeries>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QGraphicsSceneHoverEvent>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

#include "SharedSource/ChartAxes.h"
#include "SharedSource/MessageFrm.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {
// Stacking of our items against the chart's own: bands above the plot background and below the grid
// and the curves; cursors, labels and the magnifier above everything drawn from data.
constexpr double kBandZ = 1.5;
constexpr double kItemZ = 50;
constexpr double kMagnifierZ = 60;
// A movement of up to this many pixels between press and release does not count as a drag.
constexpr int kDragSlackPx = 3;
// Room a tick label wants along each axis.
constexpr double kTickSpacingXPx = 90;
constexpr double kTickSpacingYPx = 45;
}  // namespace

static QPointF ChartPoint(const TAxisMapping& m, bool log, double x, double y);

// Both Y axes exist from the start but only one is in the chart at a time, at first the linear
// one. The items for cursor, bands and magnifier are made once, hidden, and afterwards only
// changed, shown and hidden.
TSpectrumChart::TSpectrumChart(QWidget* parent)
    : QChartView(parent),
      m_Chart(new QChart),
      m_X(new QValueAxis),
      m_YLinear(new QValueAxis),
      m_YLog(new QLogValueAxis) {
  setObjectName("Chart1");
  setFrameShape(QFrame::NoFrame);
  setRubberBand(QChartView::NoRubberBand);
  setRenderHint(QPainter::Antialiasing, false);
  m_Chart->legend()->setVisible(false);
  m_Chart->setBackgroundRoundness(0);
  m_Chart->layout()->setContentsMargins(0, 0, 0, 0);
  m_Chart->setAnimationOptions(QChart::NoAnimation);
  m_X->setTitleText("Wavelength [nm]");
  m_YLinear->setTitleText("Scope [ADC Counts]");
  m_YLog->setLabelFormat("%g");
  m_YLog->setBase(10);
  m_Chart->addAxis(m_X, Qt::AlignBottom);
  m_Chart->addAxis(m_YLinear, Qt::AlignLeft);
  SetAxisRange(m_X, 200, 1100);
  SetAxisRange(m_YLinear, -200, 70000);
  m_YMin = -200;
  m_YMax = 70000;
  // The chart view takes the chart and the log axis stays ours while it is not attached.
  m_YLog->setParent(this);
  // The view made a chart of its own; taking ours releases that one without freeing it.
  QChart* initial = chart();
  setChart(m_Chart);
  delete initial;

  auto* scene = m_Chart->scene();
  (void)scene;
  m_CursorLine = new QGraphicsLineItem(m_Chart);
  m_CursorLine->setPen(QPen(Qt::black, 1));
  m_CursorLine->setZValue(kItemZ);
  m_CursorLine->hide();
  m_BaseLineItem = new QGraphicsLineItem(m_Chart);
  m_BaseLineItem->setPen(QPen(Qt::black, 1));
  m_BaseLineItem->setZValue(kItemZ);
  m_BaseLineItem->hide();
  m_BaseLineLabel = new QGraphicsSimpleTextItem(m_Chart);
  m_BaseLineLabel->setZValue(kItemZ);
  m_BaseLineLabel->hide();
  for (const TColourBand& band : VisibleSpectrumBands()) {
    (void)band;
    // Children of the chart: they are placed in chart coordinates and freed with it. Their order
    // is that of VisibleSpectrumBands, which UpdateItems relies on to pair them.
    auto* item = new QGraphicsRectItem(m_Chart);
    item->setPen(Qt::NoPen);
    item->setZValue(kBandZ);
    item->setOpacity(0.5);
    item->hide();
    m_VisibleBands.push_back(item);
  }
  for (const TUvBand& band : UvBands()) {
    auto* item = new QGraphicsRectItem(m_Chart);
    item->setPen(Qt::NoPen);
    item->setBrush(QColor(0xC0, 0xC0, 0xC0));
    item->setZValue(kBandZ);
    item->setOpacity(0.5);
    item->hide();
    m_UvBandItems.push_back(item);
    auto* label = new QGraphicsSimpleTextItem(QString::fromLatin1(band.Label), m_Chart);
    label->setBrush(Qt::black);
    label->setZValue(kItemZ);
    label->hide();
    m_UvLabels.push_back(label);
  }
  m_Magnifier = new QGraphicsPixmapItem(m_Chart);
  m_Magnifier->setZValue(kMagnifierZ);
  m_Magnifier->hide();
  m_MagnifierFrame = new QGraphicsRectItem(m_Chart);
  m_MagnifierFrame->setPen(QPen(Qt::black, 1));
  m_MagnifierFrame->setZValue(kMagnifierZ + 1);
  m_MagnifierFrame->hide();

  // Connected after the items exist, because UpdateItems uses them.
  connect(m_Chart, &QChart::plotAreaChanged, this, [this] {
    UpdateTicks();
    UpdateItems();
  });
  connect(m_X, &QValueAxis::rangeChanged, this, [this] { UpdateItems(); });
  connect(m_YLinear, &QValueAxis::rangeChanged, this, [this] { UpdateItems(); });
  UpdateTicks();
  connect(m_YLog, &QLogValueAxis::rangeChanged, this, [this] { UpdateItems(); });
}

TSpectrumChart::~TSpectrumChart() {
  // The chart owns the left axis it shows; the other one, taken off or never shown, is ours.
  for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(m_YLinear), static_cast<QAbstractAxis*>(m_YLog)})
    if (!m_Chart->axes().contains(axis)) delete axis;
}

// ---- frames -----------------------------------------------------------------------------------------

void TSpectrumChart::ShowFrame(const TChartFrame& frame) {
  if (frame.SavedFiles >= 0 && SaveMessageShowing())
    m_SaveMessage->MsgText->setText(tr("Saved %1 file(s)").arg(frame.SavedFiles));
  for (const TFrameCurve& c : frame.Curves) {
    TCurve& curve = CurveFor(c);
    curve.X = c.X;
    curve.Y = c.Y;
    curve.Active = c.Active;
    curve.Series->setName(QString::fromStdString(c.Title));
    QPen pen(ColourOfWindowsValue(c.Colour));
    pen.setWidth(std::max(1, c.LineWidth));
    curve.Series->setPen(pen);
    // An inactive curve keeps its entry and points but is hidden, and LogFloor leaves it out.
    curve.Series->setVisible(c.Active);
  }
  if (frame.HasAxes) {
    m_X->setReverse(frame.InvertXAxis);
    m_X->setTitleText(QString::fromStdString(frame.Axes.BottomTitle));
    m_YLinear->setTitleText(QString::fromStdString(frame.Axes.LeftTitle));
    m_YLog->setTitleText(QString::fromStdString(frame.Axes.LeftTitle));
    SetAxisRange(m_X, frame.Axes.XMin, frame.Axes.XMax, XTicks());
    // Only noted here; ApplyYAxis below puts the range on the axis, after the points have been
    // refilled.
    m_YMin = frame.Axes.YMin;
    m_YMax = frame.Axes.YMax;
  }
  if (m_Log || frame.HasAxes) {
    // The log axis' minimum follows the smallest positive value drawn, which new data may move.
    RefillAll();
    ApplyYAxis();
  } else {
    // On a linear axis the drawn points of one curve do not depend on the others, so refilling
    // those in the frame is enough.
    for (const TFrameCurve& c : frame.Curves) Refill(m_Curves[c.Id]);
  }
  // Markers come after curves and axes, as their places are worked out from the ranges now shown.
  for (const TFrameMarker& m : frame.Markers) ApplyMarker(m);
  // After the frame's own curves and markers: a frame the thread built before a series was removed
  // would otherwise draw that series again, and nothing would take it away.
  if (m_PruneWanted.exchange(false) && CurrentIds) KeepOnly(CurrentIds());
  UpdateItems();
  emit FrameShown();
}

// The namespace is needed: without it the method would call itself.
void TSpectrumChart::ShowUserMessage(const std::string& text) { lumetra8::ShowUserMessage(text); }

void TSpectrumChart::ShowSaveMessage(const std::string& text) {
  if (!m_SaveMessage) m_SaveMessage = new TMessageFrm(this);
  // AutoClose stays off while the message is in use; ReleaseSaveMessage turns it on again and does
  // not hide the window itself.
  m_SaveMessage->AutoClose = false;
  m_SaveMessage->MsgText->setText(QString::fromStdString(text));
  const QPoint centre = mapToGlobal(rect().center());
  m_SaveMessage->move(centre - QPoint(m_SaveMessage->width() / 2, m_SaveMessage->height() / 2));
  m_SaveMessage->show();
}

bool TSpectrumChart::SaveMessageShowing() { return m_SaveMessage && m_SaveMessage->isVisible(); }

void TSpectrumChart::ReleaseSaveMessage() {
  if (m_SaveMessage) m_SaveMessage->AutoClose = true;
}

TSpectrumChart::TCurve& TSpectrumChart::CurveFor(const TFrameCurve& c) {
  auto it = m_Curves.find(c.Id);
  if (it != m_Curves.end()) return it->second;
  TCurve curve;
  curve.Series = new QLineSeries;
  // With OpenGL a series is drawn on a widget of its own over the chart, outside the scene, and
  // would miss the stacking of our items and the magnifier's picture.
  curve.Series->setUseOpenGL(false);
  const int32_t id = c.Id;
  connect(curve.Series, &QLineSeries::clicked, this, [this, id] { emit CurveClicked(id); });
  AttachSeries(curve.Series);
  return m_Curves.emplace(c.Id, std::move(curve)).first->second;
}

// A series must be in the chart before it can be attached, and then only to the Y axis the chart
// has at the moment, which m_Log tells.
void TSpectrumChart::AttachSeries(QAbstractSeries* series) {
  m_Chart->addSeries(series);
  series->attachAxis(m_X);
  series->attachAxis(m_Log ? static_cast<QAbstractAxis*>(m_YLog) : m_YLinear);
}

double TSpectrumChart::DrawnY(double y) const {
  if (!m_Log) return y;
  const double floor = LogFloor();
  return y <= floor ? floor : y;
}

// The lower end of the logarithmic axis. A positive asked minimum is taken as it is; otherwise the
// smallest positive value of the active curves counts: -5, 0, 0.2 and 40 give 0.2. With no
// positive value it is 0.001, so the result is above zero in each case.
double TSpectrumChart::LogFloor() const {
  if (m_YMin > 0) return m_YMin;
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& [id, c] : m_Curves) {
    if (!c.Active) continue;
    for (double y : c.Y)
      if (y > 0 && y < smallest) smallest = y;
  }
  return std::isfinite(smallest) ? smallest : 1e-3;
}

void TSpectrumChart::Refill(TCurve& curve) {
  QList<QPointF> points;
  points.reserve(static_cast<qsizetype>(curve.X.size()));
  // Asked once for the whole curve, since LogFloor may go through the points of every active
  // curve.
  const double floor = m_Log ? LogFloor() : 0;
  for (size_t i = 0; i < curve.X.size() && i < curve.Y.size(); ++i) {
    const double y = m_Log && curve.Y[i] <= floor ? floor : curve.Y[i];
    points.append(QPointF(curve.X[i], y));
  }
  curve.Series->replace(points);
}

void TSpectrumChart::RefillAll() {
  for (auto& [id, c] : m_Curves) Refill(c);
}

void TSpectrumChart::RemoveCurve(int32_t id) {
  auto it = m_Curves.find(id);
  if (it != m_Curves.end()) {
    // removeSeries hands the series back to the caller, so it has to be deleted here.
    m_Chart->removeSeries(it->second.Series);
    delete it->second.Series;
    m_Curves.erase(it);
  }
  // Outside the test, as a marker can have an id without a curve.
  RemoveMarker(id);
}

void TSpectrumChart::KeepOnly(const std::set<int32_t>& ids) {
  // Ids are gathered first because RemoveCurve erases from the maps being walked. An id in both
  // maps is listed twice, and the second removal finds nothing to do.
  std::vector<int32_t> gone;
  for (const auto& [id, c] : m_Curves)
    if (!ids.count(id)) gone.push_back(id);
  for (const auto& [id, m] : m_Markers)
    if (!ids.count(id)) gone.push_back(id);
  for (int32_t id : gone) RemoveCurve(id);
}

QLineSeries* TSpectrumChart::CurveSeries(int32_t id) const {
  auto it = m_Curves.find(id);
  return it == m_Curves.end() ? nullptr : it->second.Series;
}

std::vector<int32_t> TSpectrumChart::CurveIds() const {
  std::vector<int32_t> ids;
  for (const auto& [id, c] : m_Curves) ids.push_back(id);
  return ids;
}

// ---- markers ----------------------------------------------------------------------------------------

void TSpectrumChart::ApplyMarker(const TFrameMarker& m) {
  TMarker& marker = m_Markers[m.Id];
  // An unchanged marker keeps the geometry and text of its last full frame; the colour and the
  // active state are still taken from this one.
  if (!m.Unchanged) marker.Frame = m;
  marker.Frame.Active = m.Active;
  const QColor colour = ColourOfWindowsValue(m.Colour);
  if (m.HasBand && !marker.Band) {
    // The two edge lines are not added to the chart; they only feed the area series, so
    // RemoveMarker deletes them separately.
    marker.Upper = new QLineSeries(this);
    marker.Lower = new QLineSeries(this);
    marker.Band = new QAreaSeries(marker.Upper, marker.Lower);
    AttachSeries(marker.Band);
    HideFromLegend(marker.Band);
  }
  if (marker.Band) {
    QColor fill = colour;
    fill.setAlpha(80);
    marker.Band->setBrush(fill);
    marker.Band->setPen(QPen(colour, 1));
  }
  if (!marker.Label) {
    marker.Label = new QGraphicsSimpleTextItem(m_Chart);
    marker.Label->setZValue(kItemZ);
  }
  marker.Label->setBrush(colour);
  marker.Label->setText(QString::fromStdString(marker.Frame.Text));
  if (m.HasCursor && !marker.Cursor) {
    marker.Cursor = new QGraphicsLineItem(m_Chart);
    marker.Cursor->setZValue(kItemZ);
  }
  if (marker.Cursor) marker.Cursor->setPen(QPen(colour, 1, Qt::DashLine));
  PlaceMarkerItems(marker);
}

void TSpectrumChart::RemoveMarker(int32_t id) {
  auto it = m_Markers.find(id);
  if (it == m_Markers.end()) return;
  TMarker& m = it->second;
  // The band goes before the two lines it reads. Parts the marker never got are null, which delete
  // accepts.
  if (m.Band) {
    m_Chart->removeSeries(m.Band);
    delete m.Band;
  }
  delete m.Upper;
  delete m.Lower;
  delete m.Label;
  delete m.Cursor;
  m_Markers.erase(it);
}

void TSpectrumChart::PlaceMarkerItems(TMarker& marker) {
  const TFrameMarker& f = marker.Frame;
  const bool show = f.Visible && f.Active;
  if (marker.Band) {
    QList<QPointF> upper, lower;
    if (show) {
      // An FWHM band of the Raman window reaches up to its label.
      const double top = f.Height == TLabelHeight::AboveAnchor ? MarkerLabelY(Mapping(), f, 0)
                         : std::isnan(f.BandTop)               ? YRange().Max
                                                               : f.BandTop;
      // On a linear axis the band runs down to -1000, on a logarithmic one to the floor, since a
      // value below zero has no place there.
      const double bottom = m_Log ? LogFloor() : -1000;
      upper = {QPointF(f.BandLeft, DrawnY(top)), QPointF(f.BandRight, DrawnY(top))};
      lower = {QPointF(f.BandLeft, bottom), QPointF(f.BandRight, bottom)};
    }
    marker.Upper->replace(upper);
    marker.Lower->replace(lower);
    marker.Band->setVisible(show);
    // The legend shows a series' entry again whenever the series is shown.
    HideFromLegend(marker.Band);
  }
  const TAxisMapping map = Mapping();
  if (marker.Label) {
    marker.Label->setVisible(show);
    if (show) {
      // Measured after ApplyMarker has set the text, because the label's place depends on its
      // width.
      const double width = marker.Label->boundingRect().width();
      const double x = PlaceLabelX(map, f.AnchorX, f.FallbackAnchorX, width);
      const double y = MarkerLabelY(map, f, f.Stacked ? StackedLabelY(map, f.StackIndex) : f.AnchorY);
      marker.Label->setPos(ChartPoint(map, m_Log, x, DrawnY(y)));
    }
  }
  if (marker.Cursor) {
    marker.Cursor->setVisible(show && f.HasCursor);
    const QRectF plot = m_Chart->plotArea();
    // Only X is wanted, so the linear formula with Y at the minimum will do and no logarithm is
    // taken.
    const double px = ChartPoint(map, false, f.AnchorX, map.YMin).x();
    marker.Cursor->setLine(px, plot.top(), px, plot.bottom());
  }
}

// ---- axes -------------------------------------------------------------------------------------------

void TSpectrumChart::SetXRange(double min, double max) {
  if (min > max) std::swap(min, max);
  SetAxisRange(m_X, min, max, XTicks());
}

void TSpectrumChart::SetYRange(double min, double max) {
  if (min > max) std::swap(min, max);
  m_YMin = min;
  m_YMax = max;
  // The floor depends on m_YMin, so the points are lifted anew before the axis gets its range.
  if (m_Log) RefillAll();
  ApplyYAxis();
}

void TSpectrumChart::ApplyYAxis() {
  if (!m_Log) {
    SetAxisRange(m_YLinear, m_YMin, m_YMax, YTicks());
    return;
  }
  const double floor = LogFloor();
  // The top has to lie above the floor: an asked maximum of -5 with a floor of 0.2 gives 2, one
  // decade.
  const double top = m_YMax > floor ? m_YMax : floor * 10;
  SetAxisRange(m_YLog, floor, top);
}

TRange TSpectrumChart::XRange() const { return {m_X->min(), m_X->max()}; }
// YRange gives the range asked for, not the one on the axis: -200 is still returned while the
// logarithmic axis begins at its floor.
TRange TSpectrumChart::YRange() const { return {m_YMin, m_YMax}; }

void TSpectrumChart::SetLogarithmic(bool on) {
  if (on == m_Log) return;
  QAbstractAxis* from = m_Log ? static_cast<QAbstractAxis*>(m_YLog) : m_YLinear;
  QAbstractAxis* to = on ? static_cast<QAbstractAxis*>(m_YLog) : m_YLinear;
  // Removing an axis makes the caller its owner, so the chart view adopts it until it is needed
  // again. The series lose their tie to it, which is why all of them are attached to the new one
  // below.
  m_Chart->removeAxis(from);
  from->setParent(this);
  // Set before the refill, because Refill and ApplyYAxis choose by it.
  m_Log = on;
  // Points and range first, so the log axis never sees a value <= 0.
  RefillAll();
  ApplyYAxis();
  m_Chart->addAxis(to, Qt::AlignLeft);
  to->setTitleText(from->titleText());
  to->setGridLineVisible(from->isGridLineVisible());
  for (QAbstractSeries* s : m_Chart->series()) s->attachAxis(to);
  UpdateItems();
}

void TSpectrumChart::SetInverted(bool on) { m_X->setReverse(on); }
bool TSpectrumChart::Inverted() const { return m_X->isReverse(); }

void TSpectrumChart::SetGrid(bool on) {
  m_X->setGridLineVisible(on);
  m_YLinear->setGridLineVisible(on);
  m_YLog->setGridLineVisible(on);
}

void TSpectrumChart::SetAxisTitles(const QString& left, const QString& bottom) {
  m_YLinear->setTitleText(left);
  m_YLog->setTitleText(left);
  m_X->setTitleText(bottom);
}

QString TSpectrumChart::LeftTitle() const { return m_Log ? m_YLog->titleText() : m_YLinear->titleText(); }
QString TSpectrumChart::BottomTitle() const { return m_X->titleText(); }
void TSpectrumChart::SetLegendVisible(bool on) { m_Chart->legend()->setVisible(on); }

bool TSpectrumChart::LegendVisible() const { return m_Chart->legend()->isVisible(); }

void TSpectrumChart::HideFromLegend(QAbstractSeries* series) {
  for (QLegendMarker* entry : m_Chart->legend()->markers(series)) entry->setVisible(false);
}

// Finds the pixel rectangle of each visible legend entry by walking the legend's items breadth
// first and sending a hover event to those that accept one. Entries come out in the order of the
// legend's markers with Index counting from 0; CurveId is left at its default for a series that is
// no curve of ours.
std::vector<TSpectrumChart::TLegendEntry> TSpectrumChart::LegendEntries() {
  QLegend* legend = m_Chart->legend();
  if (!legend->isVisible() || scene() == nullptr) return {};
  const QList<QLegendMarker*> markers = legend->markers();
  // The chart library keeps its legend's items to itself; each entry's item says which entry it is
  // when the pointer enters it, so every item is asked once that way.
  QLegendMarker* answered = nullptr;
  std::vector<QMetaObject::Connection> listening;
  for (QLegendMarker* m : markers)
    listening.push_back(connect(m, &QLegendMarker::hovered, this, [&answered, m](bool on) {
      if (on) answered = m;
    }));
  std::vector<std::pair<qsizetype, QGraphicsItem*>> items;
  QList<QGraphicsItem*> pending = legend->childItems();
  while (!pending.isEmpty()) {
    QGraphicsItem* item = pending.takeFirst();
    pending.append(item->childItems());
    if (!item->acceptHoverEvents() || !item->isVisible()) continue;
    // Cleared each time, or an item that stays silent would be given the previous item's answer.
    answered = nullptr;
    QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
    scene()->sendEvent(item, &enter);
    // The leave event undoes the hover; the listener ignores it, so the answer stands.
    QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
    scene()->sendEvent(item, &leave);
    if (answered != nullptr && answered->isVisible()) items.emplace_back(markers.indexOf(answered), item);
  }
  // The listeners refer to the local variable answered and must not outlive this call.
  for (const QMetaObject::Connection& c : listening) disconnect(c);
  // Several items may answer for one entry. Sorting brings them together so that unique can keep
  // one of each.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  items.erase(std::unique(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              items.end());
  std::vector<TLegendEntry> entries;
  for (const auto& [markerIndex, item] : items) {
    TLegendEntry e;
    e.Index = int(entries.size());
    for (const auto& [id, curve] : m_Curves)
      if (curve.Series == markers[markerIndex]->series()) e.CurveId = id;
    e.Rect = mapFromScene(item->sceneBoundingRect()).boundingRect();
    entries.push_back(e);
  }
  return entries;
}

std::optional<TSpectrumChart::TLegendEntry> TSpectrumChart::LegendEntryAt(QPoint pixel) {
  if (!m_Chart->legend()->isVisible()) return std::nullopt;
  // Most presses are far from the legend: only those on it ask its entries.
  if (!mapFromScene(m_Chart->legend()->sceneBoundingRect()).boundingRect().contains(pixel)) return std::nullopt;
  for (const TLegendEntry& e : LegendEntries())
    if (e.Rect.contains(pixel)) return e;
  return std::nullopt;
}

// Changes only how the bands are placed; the curves' X values are not converted.
void TSpectrumChart::SetWavenumbers(bool on) {
  m_Wavenumbers = on;
  UpdateItems();
}

// ---- mapping ----------------------------------------------------------------------------------------

TAxisMapping TSpectrumChart::Mapping() const {
  const QRectF plot = m_Chart->plotArea();
  TAxisMapping m;
  m.XMin = m_X->min();
  m.XMax = m_X->max();
  m.XInverted = m_X->isReverse();
  m.PlotLeftPx = plot.left();
  // At least 1, as ValueAt divides by it and the plot may have no size yet.
  m.PlotWidthPx = std::max(1.0, plot.width());
  // The axis in the chart is asked, not m_YMin and m_YMax, which can differ from it on the
  // logarithmic scale.
  m.YMin = m_Log ? m_YLog->min() : m_YLinear->min();
  m.YMax = m_Log ? m_YLog->max() : m_YLinear->max();
  m.PlotTopPx = plot.top();
  m.PlotHeightPx = std::max(1.0, plot.height());
  return m;
}

// Chart item coordinates of an axis point.
static QPointF ChartPoint(const TAxisMapping& m, bool log, double x, double y) {
  // On an axis from 200 to 1100, 425 lies at 0.25 of the width, or at 0.75 when inverted. With log
  // set, y and both limits must be above zero, and callers pass y through DrawnY for that: on an
  // axis from 1 to 1000, 10 lies at a third of the height.
  double fx = (x - m.XMin) / (m.XMax - m.XMin);
  if (m.XInverted) fx = 1 - fx;
  double fy;
  if (log) {
    fy = (std::log10(y) - std::log10(m.YMin)) / (std::log10(m.YMax) - std::log10(m.YMin));
  } else {
    fy = (y - m.YMin) / (m.YMax - m.YMin);
  }
  return {m.PlotLeftPx + fx * m.PlotWidthPx, m.PlotTopPx + (1 - fy) * m.PlotHeightPx};
}

QPointF TSpectrumChart::PixelOf(double x, double y) const {
  const QPointF chartPoint = ChartPoint(Mapping(), m_Log, x, DrawnY(y));
  return mapFromScene(m_Chart->mapToScene(chartPoint));
}

// The reverse of PixelOf, for the nearest whole pixel. A pixel outside the plot is not cut off but
// gives a value beyond the range. Halfway up a logarithmic axis from 1 to 10000 is 100.
QPointF TSpectrumChart::ValueAt(QPointF pixel) const {
  const QPointF p = m_Chart->mapFromScene(mapToScene(pixel.toPoint()));
  const TAxisMapping m = Mapping();
  double fx = (p.x() - m.PlotLeftPx) / m.PlotWidthPx;
  if (m.XInverted) fx = 1 - fx;
  const double fy = 1 - (p.y() - m.PlotTopPx) / m.PlotHeightPx;
  const double x = m.XMin + fx * (m.XMax - m.XMin);
  const double y = m_Log ? std::pow(10.0, std::log10(m.YMin) + fy * (std::log10(m.YMax) - std::log10(m.YMin)))
                         : m.YMin + fy * (m.YMax - m.YMin);
  return {x, y};
}

QRectF TSpectrumChart::PlotArea() const {
  const QRectF plot = m_Chart->plotArea();
  return QRectF(mapFromScene(m_Chart->mapToScene(plot.topLeft())),
                mapFromScene(m_Chart->mapToScene(plot.bottomRight())));
}

// Ticks at round numbers of the range shown, as many as the plot has room for.
int TSpectrumChart::XTicks() const {
  const QRectF plot = m_Chart->plotArea();
  // Before the first layout the plot has no width, so the view's own stands in.
  return TicksForLength(plot.width() > 0 ? plot.width() : width(), kTickSpacingXPx);
}

int TSpectrumChart::YTicks() const {
  const QRectF plot = m_Chart->plotArea();
  return TicksForLength(plot.height() > 0 ? plot.height() : height(), kTickSpacingYPx);
}

void TSpectrumChart::UpdateTicks() {
  SetAxisTickRoom(m_X, XTicks());
  SetAxisTickRoom(m_YLinear, YTicks());
}

double TSpectrumChart::BandX(double nm) const { return m_Wavenumbers ? WavelengthToWavenumber(nm) : nm; }

// ---- own items --------------------------------------------------------------------------------------

void TSpectrumChart::SetCursor(std::optional<double> x, std::optional<double> y) {
  m_CursorX = x;
  m_CursorY = y;
  UpdateItems();
}

void TSpectrumChart::SetBaseLine(std::optional<double> y) {
  m_BaseLineY = y;
  UpdateItems();
}

void TSpectrumChart::SetVisibleSpectrum(bool on) {
  m_VisibleSpectrum = on;
  UpdateItems();
}

void TSpectrumChart::SetUvRegions(bool on) {
  m_UvRegions = on;
  UpdateItems();
}

void TSpectrumChart::SetMagnifier(bool on) {
  m_MagnifierOn = on;
  UpdateItems();
}

void TSpectrumChart::SetMagnification(int percent) {
  m_Magnification = std::clamp(percent, 10, 90);
  UpdateItems();
}

// Places our items anew from the current ranges and plot area; the setters and the axis signals
// end here. The magnifier comes last, because it takes a picture of the others.
void TSpectrumChart::UpdateItems() {
  const QRectF plot = m_Chart->plotArea();
  const TAxisMapping map = Mapping();
  auto chartX = [&](double x) { return ChartPoint(map, false, x, map.YMin).x(); };
  auto chartY = [&](double y) { return ChartPoint(map, m_Log, map.XMin, DrawnY(y)).y(); };
  auto clampX = [&](double px) { return std::clamp(px, plot.left(), plot.right()); };

  const bool cursorShown = m_CursorX.has_value();
  m_CursorLine->setVisible(cursorShown);
  if (cursorShown) {
    const double px = chartX(*m_CursorX);
    m_CursorLine->setLine(px, plot.top(), px, plot.bottom());
    m_CursorLine->setVisible(px >= plot.left() - 0.5 && px <= plot.right() + 0.5);
  }
  m_BaseLineItem->setVisible(m_BaseLineY.has_value());
  m_BaseLineLabel->setVisible(m_BaseLineY.has_value());
  if (m_BaseLineY) {
    const double py = chartY(*m_BaseLineY);
    m_BaseLineItem->setLine(plot.left(), py, plot.right(), py);
    // The label gives the true value even where DrawnY has lifted the line to the floor.
    m_BaseLineLabel->setText(QString::asprintf("%4.2f", *m_BaseLineY));
    m_BaseLineLabel->setPos(plot.left() + 2, py - m_BaseLineLabel->boundingRect().height());
  }

  // Bands are designed in nm; the gradient runs from the band's start to its end as drawn, so it
  // follows the axis direction by itself.
  const auto bands = VisibleSpectrumBands();
  // Axis units in one pixel: 900 nm across a view 900 pixels wide are 1 nm.
  const double onePixel = (map.XMax - map.XMin) / std::max(1, width());
  for (size_t i = 0; i < m_VisibleBands.size(); ++i) {
    QGraphicsRectItem* item = m_VisibleBands[i];
    item->setVisible(m_VisibleSpectrum);
    if (!m_VisibleSpectrum) continue;
    // Begins one pixel inside the band. Wavenumbers fall as the wavelength rises, so there the
    // step goes the other way.
    const double a = clampX(chartX(BandX(bands[i].Start) + (m_Wavenumbers ? -onePixel : onePixel)));
    const double b = clampX(chartX(BandX(bands[i].End)));
    // On an axis running backwards a lies right of b; the rectangle needs them sorted, while the
    // gradient must keep them as they are.
    item->setRect(QRectF(QPointF(std::min(a, b), plot.top()), QPointF(std::max(a, b), plot.bottom())));
    QLinearGradient gradient(QPointF(a, 0), QPointF(b, 0));
    gradient.setColorAt(0, ColourOfWindowsValue(bands[i].StartColour));
    gradient.setColorAt(1, ColourOfWindowsValue(bands[i].EndColour));
    item->setBrush(gradient);
  }
  const auto uv = UvBands();
  for (size_t i = 0; i < m_UvBandItems.size(); ++i) {
    m_UvBandItems[i]->setVisible(m_UvRegions);
    m_UvLabels[i]->setVisible(m_UvRegions);
    if (!m_UvRegions) continue;
    const double a = clampX(chartX(BandX(uv[i].Start)));
    const double b = clampX(chartX(BandX(uv[i].End)));
    m_UvBandItems[i]->setRect(QRectF(QPointF(std::min(a, b), plot.top()), QPointF(std::max(a, b), plot.bottom())));
    const double lx = chartX(BandX(uv[i].LabelX));
    m_UvLabels[i]->setPos(lx, plot.top());
    m_UvLabels[i]->setVisible(lx >= plot.left() && lx <= plot.right());
  }
  for (auto& [id, marker] : m_Markers) PlaceMarkerItems(marker);

  // Hidden first, or the magnifier would be in the picture it takes.
  m_Magnifier->setVisible(false);
  m_MagnifierFrame->setVisible(false);
  // The flag stops a nested call, should rendering raise a signal that leads back here.
  if (m_MagnifierOn && !m_InMagnifierUpdate && m_Chart->scene()) {
    m_InMagnifierUpdate = true;
    const QSizeF size(100, 50);
    const QRectF chartRect = m_Chart->rect();
    const QPointF topLeft((chartRect.width() - size.width()) / 2, (chartRect.height() - size.height()) / 2);
    // At 50 percent the factor is 1.5, and the middle 66.7 x 33.3 of the chart is drawn enlarged
    // to 100 x 50.
    const double factor = 1 + m_Magnification / 100.0;
    const QSizeF source(size.width() / factor, size.height() / factor);
    const QRectF sourceRect(
        QPointF(topLeft.x() + (size.width() - source.width()) / 2, topLeft.y() + (size.height() - source.height()) / 2),
        source);
    QPixmap pixmap(size.toSize());
    pixmap.fill(Qt::white);
    {
      QPainter painter(&pixmap);
      m_Chart->scene()->render(&painter, QRectF(QPointF(), size), m_Chart->mapRectToScene(sourceRect));
    }
    m_Magnifier->setPixmap(pixmap);
    m_Magnifier->setPos(topLeft);
    m_MagnifierFrame->setRect(QRectF(topLeft, size));
    m_Magnifier->setVisible(true);
    m_MagnifierFrame->setVisible(true);
    m_InMagnifierUpdate = false;
  }
}

// ---- mouse ------------------------------------------------------------------------------------------

void TSpectrumChart::mousePressEvent(QMouseEvent* event) {
  m_PressPoint = event->position().toPoint();
  m_PressButton = event->button();
  // A hook that answers true takes the press for itself: no zoom, no marker, and with the button
  // cleared no menu on release.
  if (PressHook && PressHook(event)) {
    m_PressButton = Qt::NoButton;
    return;
  }
  if (event->button() == Qt::LeftButton) {
    emit LeftPressed(m_PressPoint);
    const auto mods = event->modifiers();
    const TClickAction action = m_LeftClickMarkers ? LeftClickAction(mods & Qt::ControlModifier,
                                                                     mods & Qt::ShiftModifier, mods & Qt::AltModifier)
                                                   : TClickAction::Zoom;
    if (action != TClickAction::Zoom) {
      m_Zooming = false;
      emit MarkerClick(static_cast<int>(action), ValueAt(m_PressPoint).x());
    } else if (m_ZoomAllowed) {
      m_Zooming = true;
      if (!m_RubberBand) m_RubberBand = new QRubberBand(QRubberBand::Rectangle, viewport());
      m_RubberBand->setGeometry(QRect(m_PressPoint, QSize()));
      m_RubberBand->show();
    }
  } else if (event->button() == Qt::MiddleButton) {
    m_LastScrollPoint = m_PressPoint;
  }
  // The call passes over QChartView and its own mouse handling, and still lets the scene raise the
  // clicks of curves.
  QGraphicsView::mousePressEvent(event);  // curve clicks
}

void TSpectrumChart::mouseMoveEvent(QMouseEvent* event) {
  const QPoint now = event->position().toPoint();
  if (m_Zooming && m_RubberBand) m_RubberBand->setGeometry(QRect(m_PressPoint, now).normalized());
  if (event->buttons() & Qt::MiddleButton) {
    // Both points are read with the same range, before it moves. Dragging from 500 to 510 nm gives
    // a dx of -10, so 200 to 1100 becomes 190 to 1090 and the curve follows the pointer.
    const QPointF from = ValueAt(m_LastScrollPoint);
    const QPointF to = ValueAt(now);
    m_LastScrollPoint = now;
    const double dx = from.x() - to.x();
    SetXRange(m_X->min() + dx, m_X->max() + dx);
    // Adding the same amount to both limits is no even shift on a logarithmic axis, so there only
    // X scrolls.
    if (!m_Log) {
      const double dy = from.y() - to.y();
      SetYRange(m_YMin + dy, m_YMax + dy);
    }
    emit Scrolled(m_X->min(), m_X->max(), m_YMin, m_YMax);
  }
  QGraphicsView::mouseMoveEvent(event);
}

void TSpectrumChart::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton && m_Zooming) {
    m_Zooming = false;
    if (m_RubberBand) m_RubberBand->hide();
    const int dx = at.x() - m_PressPoint.x();
    const int dy = at.y() - m_PressPoint.y();
    // A drag to the left means undo, whatever its height; a zoom needs more than 3 pixels to the
    // right and more than 3 up or down.
    if (dx < -kDragSlackPx) {
      emit UndoZoomRequested();
    } else if (dx > kDragSlackPx && std::abs(dy) > kDragSlackPx) {
      // Both corners are converted before SetXRange changes the mapping. They are sorted because
      // the axis may be inverted and the drag may go upwards.
      const QPointF a = ValueAt(m_PressPoint);
      const QPointF b = ValueAt(at);
      const double xMin = std::min(a.x(), b.x()), xMax = std::max(a.x(), b.x());
      const double yMin = std::min(a.y(), b.y()), yMax = std::max(a.y(), b.y());
      SetXRange(xMin, xMax);
      SetYRange(yMin, yMax);
      emit Zoomed(xMin, xMax, yMin, yMax);
    }
  } else if (event->button() == Qt::RightButton && m_PressButton == Qt::RightButton) {
    if (RightClickOpensMenu(m_PressPoint.x(), m_PressPoint.y(), at.x(), at.y())) emit RightClicked(at);
  }
  // A ban on zooming lasts no longer than the next release of a button.
  m_ZoomAllowed = true;
  QGraphicsView::mouseReleaseEvent(event);
}

void TSpectrumChart::resizeEvent(QResizeEvent* event) {
  // The base class lays the chart out first, so the items are placed in the new plot area.
  QChartView::resizeEvent(event);
  UpdateItems();
}

}  // namespace lumetra8
