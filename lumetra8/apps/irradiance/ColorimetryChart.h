#pragma once
// The irradiance window's chromaticity chart: the CIE 1931 diagram as a picture of our own under the
// spectral locus, the equal-energy point and the measured point. The picture is built once from the
// 2-degree table (inside the locus the sRGB colour of each x, y at full brightness, outside white) and
// drawn over the rectangle (0, 0)-(0.8, 0.9) as the axes map it, so it follows every zoom. A rubber band
// zooms (an axis never spans less than 0.1); a right click undoes the zoom. GUI thread only.

#include <QChartView>
#include <QImage>
#include <QPointF>

#include <vector>

class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace lumetra8::irradiance {

// The picture of the diagram over x 0..0.8, y 0..0.9 (top row y = 0.9).
const QImage& ChromaticityDiagram();
// The sRGB colour of a chromaticity at full brightness (the largest channel 255).
QRgb ColourOfChromaticity(double x, double y);

class TColorimetryChart : public QChartView {
  Q_OBJECT

 public:
  static constexpr double kDiagramWidth = 0.8;
  static constexpr double kDiagramHeight = 0.9;
  static constexpr double kStartHeight = 0.846;
  static constexpr double kMinSpan = 0.1;
  static constexpr int kDiagramTicks = 8;

  explicit TColorimetryChart(QWidget* parent = nullptr);

  // Clears the locus series and draws the locus of the 2-degree observer: 504 down to 360 nm and 505
  // up to 688 nm.
  void DrawSpectralLocus();
  // The equal-energy point and, when valid, the measured point; neither when not shown.
  void ShowPoint(bool show, bool valid, QPointF measured);

  void ColorimetryChartZoom();
  void ColorimetryChartUndoZoom();

  QValueAxis* AxisX() const { return m_X; }
  QValueAxis* AxisY() const { return m_Y; }
  QScatterSeries* Series1() const { return m_Series1; }
  QScatterSeries* Series2() const { return m_Series2; }
  QLineSeries* Series3() const { return m_Series3; }
  // The wavelength of each locus point, in series order.
  const std::vector<int>& Wavelengths1() const { return m_Nm1; }
  const std::vector<int>& Wavelengths2() const { return m_Nm2; }

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QValueAxis* m_X;
  QValueAxis* m_Y;
  QScatterSeries* m_Series1;
  QScatterSeries* m_Series2;
  QLineSeries* m_Series3;
  std::vector<int> m_Nm1, m_Nm2;
};

}  // namespace lumetra8::irradiance
