#pragma once
// Printing a chart: the print dialog on the heap, one print job on a landscape page and a chart drawn
// onto the page at the proportions it has on screen. GUI thread only.

#include <QPrinter>
#include <QRectF>

#include <functional>

class QChart;
class QPainter;
class QWidget;

namespace lumetra8 {

// Shows the print dialog for `printer`; false when cancelled or when `parent` went meanwhile. The
// dialog lives on the heap, as the file dialogs: a window closed while it runs takes it along.
bool RunPrintDialog(QWidget* parent, QPrinter& printer);

// The print dialog a window asks through; tests replace it to print into a file without a screen.
using TPrintDialog = std::function<bool(QWidget* parent, QPrinter& printer)>;

struct TPrintJob {
  QPrinter::PrinterMode Mode = QPrinter::HighResolution;
  // The page's whole paper, not only the printable area inside the printer's margins.
  bool FullPage = false;
};

// One print job: a landscape printer set up through `setUp`, then `draw` paints the pages (it may
// start further pages). A cancelled dialog, or a `parent` gone meanwhile, prints nothing; a printer
// that cannot be started is told to the user and nothing is drawn. True when the pages were drawn.
bool PrintPages(QWidget* parent, const TPrintDialog& setUp, const std::function<void(QPrinter&, QPainter&)>& draw,
                TPrintJob job = {});

// Draws `chart` into `target`: laid out first at a screen-like width in the target's shape, so that
// fonts and lines keep the proportions they have on screen instead of shrinking to a few printer
// dots, then scaled into the target. The chart gets its own size back afterwards.
void DrawChartLaidOut(QPainter& painter, QChart& chart, const QRectF& target);

}  // namespace lumetra8
