#include "history/HistoryChartModel.h"

#include <algorithm>
#include <cmath>

namespace lumetra8 {

void THistoryChartModel::Clear() {
  m_Points.clear();
  m_Bands.clear();
  m_ShownUnit = kHistorySeconds;
  m_ShownTick = 1;
  m_LastX = 0;
}

bool THistoryChartModel::Add(const THistoryPoint& point, const THCFRecord& f) {
  bool axisChanged = false;
  if (f.fdx != 1) {
    if (point.Time.Unit != m_ShownUnit) {
      // Points drawn so far move to the new unit (seconds to minutes, minutes to hours: / 60).
      const double factor = SecondsPerUnit(m_ShownUnit) / SecondsPerUnit(point.Time.Unit);
      for (auto& p : m_Points) p.X *= factor;
      for (auto& b : m_Bands) b.X *= factor;
      m_ShownUnit = point.Time.Unit;
      axisChanged = true;
    }
    if (point.Time.Tick != m_ShownTick) {
      m_ShownTick = point.Time.Tick;
      axisChanged = true;
    }
  }
  m_LastX = point.Time.X;
  if (point.Bands) {
    m_Bands.push_back({point.Time.X, *point.Bands});
  } else if (point.Draw) {
    m_Points.push_back({point.Time.X, point.Value});
  }
  return axisChanged;
}

std::optional<std::pair<double, double>> THistoryChartModel::XRange() const {
  if (m_Points.empty()) return std::nullopt;
  const auto [lo, hi] =
      std::minmax_element(m_Points.begin(), m_Points.end(), [](const auto& a, const auto& b) { return a.X < b.X; });
  return std::pair{lo->X, hi->X};
}

std::optional<std::pair<double, double>> THistoryChartModel::YRange() const {
  if (m_Points.empty()) return std::nullopt;
  const auto [lo, hi] =
      std::minmax_element(m_Points.begin(), m_Points.end(), [](const auto& a, const auto& b) { return a.Y < b.Y; });
  return std::pair{lo->Y, hi->Y};
}

std::vector<THistoryChartPoint> MinMaxPerColumn(const std::vector<THistoryChartPoint>& points, double xMin, double xMax,
                                                int columns) {
  std::vector<THistoryChartPoint> out;
  if (points.empty() || columns <= 0 || !(xMax > xMin)) return points;
  const double perColumn = (xMax - xMin) / columns;
  std::optional<THistoryChartPoint> before, after;
  int column = -1;
  size_t lowIndex = 0, highIndex = 0;
  const auto flush = [&] {
    if (column < 0) return;
    const size_t a = std::min(lowIndex, highIndex), b = std::max(lowIndex, highIndex);
    out.push_back(points[a]);
    if (b != a) out.push_back(points[b]);
  };
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    if (p.X < xMin) {
      before = p;
      continue;
    }
    if (p.X > xMax) {
      if (!after) after = p;
      continue;
    }
    const int c = std::min(int((p.X - xMin) / perColumn), columns - 1);
    if (c != column) {
      flush();
      column = c;
      lowIndex = highIndex = i;
    } else {
      if (p.Y < points[lowIndex].Y) lowIndex = i;
      if (p.Y > points[highIndex].Y) highIndex = i;
    }
  }
  flush();
  if (before) out.insert(out.begin(), *before);
  if (after) out.push_back(*after);
  return out;
}

std::vector<uint32_t> BandPicture(const std::vector<THistoryChartModel::TBandPass>& passes, double xMin, double xMax,
                                  int width, uint32_t background) {
  if (width <= 0) return {};
  std::vector<uint32_t> picture(size_t(width) * kHistoryBands, background);
  if (passes.empty() || !(xMax > xMin)) return picture;
  size_t next = 0;
  const THistoryChartModel::TBandPass* current = nullptr;
  for (int column = 0; column < width; ++column) {
    const double x = xMin + (xMax - xMin) * (column + 0.5) / width;
    while (next < passes.size() && passes[next].X <= x) current = &passes[next++];
    if (current == nullptr) continue;
    for (int band = 0; band < kHistoryBands; ++band)
      picture[size_t(band) * size_t(width) + size_t(column)] = current->Bands.Colour[size_t(band)];
  }
  return picture;
}

}  // namespace lumetra8
