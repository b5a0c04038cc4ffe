#pragma once
// The chart as a picture, rendered into memory (the caller writes it with WriteFileAtomically): BMP,
// JPEG and PNG from the widget's grab, PDF at the widget's size, SVG through QSvgGenerator. GUI
// thread only.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>

class QWidget;

namespace lumetra8 {

enum class TPictureFormat { Bmp = 1, Jpeg = 2, Png = 3, Pdf = 4, Svg = 5 };

QByteArray RenderChartPicture(QWidget& chart, TPictureFormat format, const QString& title = {});
// Renders and writes the file whole or not at all; false with `error` set.
bool SaveChartPicture(QWidget& chart, TPictureFormat format, const std::filesystem::path& file, std::string* error);

// The save dialog's filter and default extension of each format.
QString PictureFilter(TPictureFormat format);
QString PictureExtension(TPictureFormat format);

}  // namespace lumetra8
