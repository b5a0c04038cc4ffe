#include "history/HistoryChartView.h"

#include <QGraphicsPixmapItem>
#include <QImage>
#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "SharedSource/ChartAxes.h"
#include "SharedSource/GuiHelpers.h"

namespace lumetra8 {

namespace {

constexpr int kFrameMs = 100;  // at most ten frames a second
// The ranges of a chart without points.
constexpr double kEmptyXMax = 10, kEmptyYMax = 1;

std::pair<double, double> Padded(double lo, double hi) {
  if (!(hi > lo)) return {lo - 1, hi + 1};
  const double pad = (hi - lo) * 0.05;
  return {lo - pad, hi + pad};
}

}  // namespace

// The chart is handed to the view's constructor: a view made without one makes its own, and setChart
// would only release that one, never free it.
THistoryChartView::THistoryChartView(QWidget* parent) : QChartView(new QChart, parent) {
  setObjectName("Chart1");
  QChart* chart = this->chart();
  chart->legend()->hide();
  setRenderHint(QPainter::Antialiasing, false);
  setRubberBand(QChartView::RectangleRubberBand);
  m_X = new QValueAxis(chart);
  m_Y = new QValueAxis(chart);
  chart->addAxis(m_X, Qt::AlignBottom);
  chart->addAxis(m_Y, Qt::AlignLeft);
  m_Main = new QLineSeries(chart);
  m_Main->setObjectName("Series1");
  m_File = new QLineSeries(chart);
  m_File->setObjectName("Series2");
  m_File->setColor(QColor(0, 128, 0));
  for (auto* s : {m_Main, m_File}) {
    chart->addSeries(s);
    s->attachAxis(m_X);
    s->attachAxis(m_Y);
    s->setUseOpenGL(false);
  }
  m_File->setVisible(false);
  // A child of the chart between its plot area background (z 0) and its grid (z 2), so the bands lie
  // under the grid and the lines.
  m_BandItem = new QGraphicsPixmapItem(chart);
  m_BandItem->setZValue(0.5);
  SetAxisSmallestStep(m_X, m_XStep);
  SetAxisRange(m_X, 0, kEmptyXMax);
  SetAxisRange(m_Y, 0, kEmptyYMax);
  FitTicksToPlotArea(chart);
  m_Frame.setSingleShot(true);
  m_Frame.setInterval(kFrameMs);
  connect(&m_Frame, &QTimer::timeout, this, [this] {
    if (m_Dirty) Redraw();
  });
  connect(chart, &QChart::plotAreaChanged, this, [this] { DrawBands(); });
}

void THistoryChartView::ModelChanged() {
  m_Dirty = true;
  if (!m_Frame.isActive()) m_Frame.start();
}

void THistoryChartView::ApplyAutomaticRanges() {
  if (m_Model == nullptr || m_Zoomed) return;
  if (m_XAuto) {
    double lo = 0, hi = 0;
    bool any = false;
    if (const auto r = m_Model->XRange()) lo = r->first, hi = r->second, any = true;
    if (!m_Model->BandPasses().empty()) {
      const double first = m_Model->BandPasses().front().X, last = m_Model->BandPasses().back().X;
      lo = any ? std::min(lo, first) : first;
      hi = any ? std::max(hi, last) : last;
      any = true;
    }
    if (any) SetAxisRange(m_X, lo, hi > lo ? hi : lo + 1);
  }
  if (m_YAuto) {
    if (!m_Model->BandPasses().empty() && m_Model->Points().empty()) {
      const auto& b = m_Model->BandPasses().back().Bands.Wavelength;
      SetAxisRange(m_Y, b.front(), b.back() > b.front() ? b.back() : b.front() + 1);
    } else if (const auto r = m_Model->YRange()) {
      const auto [lo, hi] = Padded(r->first, r->second);
      SetAxisRange(m_Y, lo, hi);
    }
  }
}

void THistoryChartView::Redraw() {
  m_Dirty = false;
  ++m_Redraws;
  if (m_Model == nullptr) return;
  ApplyAutomaticRanges();
  const int columns = std::max(1, int(chart()->plotArea().width()));
  const auto drawn = MinMaxPerColumn(m_Model->Points(), m_X->min(), m_X->max(), columns);
  QList<QPointF> list;
  list.reserve(qsizetype(drawn.size()));
  for (const auto& p : drawn) list.append(QPointF(p.X, p.Y));
  m_Main->replace(list);
  DrawBands();
}

void THistoryChartView::DrawBands() {
  if (m_Model == nullptr || m_Model->BandPasses().empty()) {
    m_BandItem->setVisible(false);
    return;
  }
  const QRectF area = chart()->plotArea();
  const int width = std::max(1, int(area.width()));
  const int height = std::max(1, int(area.height()));
  constexpr uint32_t kNoPass = 0xFF000000u;  // no colour value: columns before the first pass stay clear
  const auto colours = BandPicture(m_Model->BandPasses(), m_X->min(), m_X->max(), width, kNoPass);
  const auto& wl = m_Model->BandPasses().back().Bands.Wavelength;
  // One picture row per pixel row of the plot area, never larger than the plot: each row shows the
  // band nearest to its wavelength on the value axis; rows outside the bands stay clear.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const double top = m_Y->max(), span = m_Y->max() - m_Y->min();
  for (int row = 0; row < height; ++row) {
    const double wavelength = top - (row + 0.5) / height * span;
    if (wavelength < wl.front() || wavelength > wl.back()) continue;
    const auto next = std::lower_bound(wl.begin(), wl.end(), wavelength);
    size_t band = size_t(next - wl.begin());
    if (band > 0 && (band == wl.size() || wavelength - wl[band - 1] < *next - wavelength)) --band;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x < width; ++x) {
      const uint32_t colour = colours[band * size_t(width) + size_t(x)];
      if (colour != kNoPass) line[x] = ColourOfWindowsValue(colour).rgb();
    }
  }
  m_BandItem->setPixmap(QPixmap::fromImage(image));
  m_BandItem->setPos(area.topLeft());
  m_BandItem->setVisible(true);
}

void THistoryChartView::SetXRange(double min, double max) {
  m_XAuto = false;
  SetAxisRange(m_X, min, max);
  ModelChanged();
}

void THistoryChartView::ResetRanges() {
  SetAxisRange(m_X, 0, kEmptyXMax);
  SetAxisRange(m_Y, 0, kEmptyYMax);
  ModelChanged();
}

void THistoryChartView::SetXAutomatic() {
  m_XAuto = true;
  ModelChanged();
}

void THistoryChartView::SetYRange(double min, double max) {
  m_YAuto = false;
  SetAxisRange(m_Y, min, max > min ? max : min + 1);
  ModelChanged();
}

void THistoryChartView::SetYAutomatic() {
  m_YAuto = true;
  ModelChanged();
}

std::pair<double, double> THistoryChartView::XRange() const { return {m_X->min(), m_X->max()}; }
std::pair<double, double> THistoryChartView::YRange() const { return {m_Y->min(), m_Y->max()}; }
void THistoryChartView::SetXTitle(const QString& title) { m_X->setTitleText(title); }
void THistoryChartView::SetYTitle(const QString& title) { m_Y->setTitleText(title); }
QString THistoryChartView::XTitle() const { return m_X->titleText(); }
QString THistoryChartView::YTitle() const { return m_Y->titleText(); }
void THistoryChartView::SetXTick(double interval) {
  if (!(interval > 0)) return;
  m_XStep = interval;
  SetAxisSmallestStep(m_X, interval);
}
double THistoryChartView::XTick() const { return m_XStep; }
void THistoryChartView::SetMainColour(const QColor& colour) { m_Main->setColor(colour); }
void THistoryChartView::SetMainVisible(bool visible) { m_Main->setVisible(visible); }
bool THistoryChartView::MainVisible() const { return m_Main->isVisible(); }

void THistoryChartView::SetFilePoints(const std::vector<std::pair<double, double>>& points) {
  QList<QPointF> list;
  for (const auto& [x, y] : points) list.append(QPointF(x, y));
  m_File->replace(list);
  if (!points.empty() && m_YAuto) {
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto [a, b] = Padded(lo->second, hi->second);
    SetAxisRange(m_Y, a, b);
  }
}

void THistoryChartView::SetFileVisible(bool visible) { m_File->setVisible(visible); }
int THistoryChartView::FilePointCount() const { return int(m_File->count()); }

void THistoryChartView::SetTitle(const QStringList& lines) { chart()->setTitle(lines.join("<br>")); }

QString THistoryChartView::Title() const { return chart()->title(); }
int THistoryChartView::DrawnPointCount() const { return int(m_Main->count()); }

void THistoryChartView::UndoZoom() {
  if (!m_Zoomed) return;
  m_Zoomed = false;
  chart()->zoomReset();
  emit ZoomUndone();
  ModelChanged();
}

void THistoryChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    UndoZoom();
    event->accept();
    return;
  }
  const auto before = XRange();
  QChartView::mouseReleaseEvent(event);
  if (XRange() != before) {
    m_Zoomed = true;
    emit Zoom();
    ModelChanged();
  }
}

void THistoryChartView::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  ModelChanged();
}

}  // namespace lumetra8
