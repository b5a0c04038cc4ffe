#pragma once
// What a history channel's chart shows, below the widgets: every point of the run (x in the unit the
// axis shows), the time axis state, and the band passes of a pushed spectrum. The view draws from it
// at most ten times a second and only as many points as it has pixel columns. Qt-free; GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryRules.h"
#include "history/TimeSeriesThread.h"

namespace lumetra8 {

struct THistoryChartPoint {
  double X = 0, Y = 0;
  bool operator==(const THistoryChartPoint&) const = default;
};

class THistoryChartModel {
 public:
  // A new run: no points, seconds, tick 1.
  void Clear();
  // Takes one pass: rescales the drawn points when the automatic axis changes its unit, keeps the
  // point (when it is to be drawn) and the bands. True when the axis unit or tick changed.
  bool Add(const THistoryPoint& point, const THCFRecord& function);

  const std::vector<THistoryChartPoint>& Points() const { return m_Points; }
  struct TBandPass {
    double X = 0;
    THistoryBands Bands;
  };
  const std::vector<TBandPass>& BandPasses() const { return m_Bands; }
  uint8_t ShownUnit() const { return m_ShownUnit; }
  int32_t ShownTick() const { return m_ShownTick; }
  double LastX() const { return m_LastX; }
  bool Empty() const { return m_Points.empty() && m_Bands.empty(); }
  // The range of x and y over all points; nothing without points.
  std::optional<std::pair<double, double>> XRange() const;
  std::optional<std::pair<double, double>> YRange() const;

 private:
  std::vector<THistoryChartPoint> m_Points;
  std::vector<TBandPass> m_Bands;
  uint8_t m_ShownUnit = kHistorySeconds;
  int32_t m_ShownTick = 1;
  double m_LastX = 0;
};

// The points a line of `columns` pixel columns over [xMin, xMax] needs: in each column the lowest and
// the highest point, in their order; points outside the range are left out except the nearest one on
// each side, so the line runs to the edges.
std::vector<THistoryChartPoint> MinMaxPerColumn(const std::vector<THistoryChartPoint>& points, double xMin, double xMax,
                                                int columns);

// The band passes as a picture of `width` columns by 101 rows (row 0 the first band) over
// [xMin, xMax]: each column takes the last pass at or before its x; columns before the first pass
// stay `background`. Colours as red + 256 green + 65536 blue.
std::vector<uint32_t> BandPicture(const std::vector<THistoryChartModel::TBandPass>& passes, double xMin, double xMax,
                                  int width, uint32_t background);

}  // namespace lumetra8
