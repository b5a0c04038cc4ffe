/*
 * Turns a live chart widget into the bytes of a picture and, on request, into a file.
 * RenderChartPicture picks the route by format: bitmaps are grabbed and encoded, while PDF and SVG
 * have the widget painted into a generator, and each route collects its output in a memory buffer.
 * SaveChartPicture takes those bytes and writes them only when there are some, so an empty array
 * is the sign of failure between the two.
 */
#include "spectrum/window/ChartPictures.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QSvgGenerator>
#include <QWidget>

#include "atomicfile/AtomicFile.h"

namespace lumetra8 {

namespace {

// `quality` -1: the format's default.
QByteArray Encode(const QPixmap& pixmap, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  pixmap.save(&buffer, format, quality);
  return bytes;
}

// The program's charts have always been written at this JPEG quality, not at the library's 75.
constexpr int kJpegQuality = 95;

QByteArray RenderPdf(QWidget& chart, const QString& title) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setTitle(title);
  writer.setCreator("Lumetra 8");
  // One page the size of the chart, one point per pixel, so text stays text.
  writer.setResolution(72);
  writer.setPageSize(QPageSize(QSizeF(chart.width(), chart.height()), QPageSize::Point));
  // A margin would move the painter's origin inwards and leave less room than the chart needs.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  // DrawChildren alone leaves out the window background that render would otherwise paint first.
  chart.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  // The writer puts the rest of the document into the buffer when painting ends. It is ended by
  // hand so that the returned bytes do not depend on the destructors.
  painter.end();
  return bytes;
}

QByteArray RenderSvg(QWidget& chart, const QString& title) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(chart.size());
  generator.setViewBox(QRect(QPoint(), chart.size()));
  generator.setTitle(title);
  QPainter painter(&generator);
  chart.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  // The SVG text goes into the buffer when painting ends, so this comes before the bytes are
  // handed back.
  painter.end();
  return bytes;
}

}  // namespace

QByteArray RenderChartPicture(QWidget& chart, TPictureFormat format, const QString& title) {
  switch (format) {
    case TPictureFormat::Bmp:
      return Encode(chart.grab(), "BMP");
    case TPictureFormat::Jpeg:
      return Encode(chart.grab(), "JPG", kJpegQuality);
    case TPictureFormat::Png:
      return Encode(chart.grab(), "PNG");
    case TPictureFormat::Pdf:
      return RenderPdf(chart, title);
    case TPictureFormat::Svg:
      return RenderSvg(chart, title);
  }
  // Reached only by a value outside the enum; SaveChartPicture reports the empty result as a
  // failure.
  return {};
}

bool SaveChartPicture(QWidget& chart, TPictureFormat format, const std::filesystem::path& file, std::string* error) {
  const QByteArray bytes = RenderChartPicture(chart, format);
  if (bytes.isEmpty()) {
    if (error) *error = "the picture could not be rendered";
    return false;
  }
  // The length is passed along because picture bytes may contain zeros, at which a plain C string
  // would end.
  return platform::WriteFileAtomically(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                       error);
}

QString PictureFilter(TPictureFormat format) {
  switch (format) {
    case TPictureFormat::Bmp:
      return "BMP files (*.bmp *.BMP)";
    case TPictureFormat::Jpeg:
      return "JPG files (*.jpg *.JPG)";
    case TPictureFormat::Png:
      return "PNG files (*.png *.PNG)";
    case TPictureFormat::Pdf:
      return "PDF Document (*.pdf *.PDF)";
    case TPictureFormat::Svg:
      return "Scalable Vector Graphics (*.svg *.SVG)";
  }
  return {};
}

QString PictureExtension(TPictureFormat format) {
  switch (format) {
    case TPictureFormat::Bmp:
      return "bmp";
    case TPictureFormat::Jpeg:
      return "jpg";
    case TPictureFormat::Png:
      return "png";
    case TPictureFormat::Pdf:
      return "pdf";
    case TPictureFormat::Svg:
      return "svg";
  }
  return {};
}

}  // namespace lumetra8
