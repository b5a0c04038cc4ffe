/*
 * Runs a print job from the dialog to the finished pages and renders a live chart into a rectangle
 * on one. PrintPages owns the printer and painter and lends both to the caller's `draw`, which can
 * pass the painter on to DrawChartLaidOut. The chart must be in a scene, since it is rendered
 * through it.
 */
#include "SharedSource/ChartPrinting.h"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

namespace {

// The width a printed chart is laid out at before it is scaled onto the page.
constexpr double kPrintLayoutWidth = 1100;

}  // namespace

bool RunPrintDialog(QWidget* parent, QPrinter& printer) {
  THeapDialog<QPrintDialog> dialog(&printer, parent);
  return dialog.Exec() == QDialog::Accepted;
}

bool PrintPages(QWidget* parent, const TPrintDialog& setUp, const std::function<void(QPrinter&, QPainter&)>& draw,
                TPrintJob job) {
  const QPointer<QWidget> alive(parent);
  QPrinter printer(job.Mode);
  printer.setPageOrientation(QPageLayout::Landscape);
  // `parent` may be destroyed while `setUp` runs, which nulls the QPointer; a parent that was null
  // from the start still prints.
  if (!setUp(parent, printer) || (parent != nullptr && !alive)) return false;
  if (job.FullPage) printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) {
    ShowUserMessage("The printer could not be started.");
    return false;
  }
  draw(printer, painter);
  painter.end();
  return true;
}

void DrawChartLaidOut(QPainter& painter, QChart& chart, const QRectF& target) {
  const QSizeF shown = chart.size();
  // A target of 2200 by 1100 is laid out at 1100 by 550.
  const QSizeF laidOut(kPrintLayoutWidth, kPrintLayoutWidth * target.height() / target.width());
  const auto layOut = [&chart](const QSizeF& size) {
    chart.resize(size);
    // Applies the new geometry at once; otherwise the render could still show the old layout.
    if (chart.layout() != nullptr) chart.layout()->activate();
  };
  layOut(laidOut);
  painter.save();
  painter.setClipRect(target);
  chart.scene()->render(&painter, target, QRectF(chart.pos(), laidOut), Qt::IgnoreAspectRatio);
  painter.restore();
  layOut(shown);
}

}  // namespace lumetra8
