/*
 * Shows the offered series as a list of colour samples with titles and hands back the id of the
 * chosen one. Prepare lets the model copy the series, then rebuilds the widget's lines from that
 * copy, so it has to run before the dialog is shown. While the dialog is open, the signal handlers
 * write the highlighted line's id into the model, which is the only place the choice is kept.
 * ChooseSeries ties the steps together and opens the dialog only when there is something to
 * choose.
 */
#include "spectrum/SeriesPicker.h"

#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "SharedSource/GuiHelpers.h"
#include "spectrum/SeriesList.h"

namespace lumetra8 {
namespace {
constexpr int kSwatchWidth = 32;
constexpr int kSwatchHeight = 12;
constexpr int kSwatchLine = 4;
}  // namespace

QPixmap SeriesSwatch(int32_t colour) {
  QPixmap pixmap(kSwatchWidth, kSwatchHeight);
  // A new pixmap has undefined content, so it is cleared before the line is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // Centres the line vertically: (12 - 4) / 2 leaves 4 transparent rows above and 4 below.
  painter.fillRect(QRect(0, (kSwatchHeight - kSwatchLine) / 2, kSwatchWidth, kSwatchLine),
                   ColourOfWindowsValue(uint32_t(colour)));
  return pixmap;
}

TSelectSerieForm::TSelectSerieForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SelectSerieForm");
  setWindowTitle(tr("Select Device"));
  auto* layout = new QVBoxLayout(this);
  HTMListBox1 = new QListWidget(this);
  HTMListBox1->setObjectName("HTMListBox1");
  HTMListBox1->setIconSize(QSize(kSwatchWidth, kSwatchHeight));
  layout->addWidget(HTMListBox1);
  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  layout->addWidget(OKBtn, 0, Qt::AlignRight);
  connect(HTMListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { ItemClicked(item); });
  // The highlighted line is the choice, however it was highlighted (click, keys, preselection).
  connect(HTMListBox1, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* item) { m_Model.SelectedId = item ? item->data(Qt::UserRole).toInt() : -1; });
  connect(HTMListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    ItemClicked(item);
    accept();
  });
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  resize(360, 240);
}

void TSelectSerieForm::ItemClicked(QListWidgetItem* item) {
  // Clicking the line that is already current raises no currentItemChanged, so the id is also
  // stored here.
  m_Model.SelectedId = item ? item->data(Qt::UserRole).toInt() : -1;
  // The clicked line is the one kept chosen the next time the list is filled.
  if (item) HTMListBox1->setCurrentItem(item);
}

bool TSelectSerieForm::Prepare(TSeriesList& list) {
  QListWidgetItem* current = HTMListBox1->currentItem();
  // The id is read before clear() deletes the items; -1 tells the model that no line was
  // highlighted.
  const int32_t selected = current ? current->data(Qt::UserRole).toInt() : -1;
  const bool choose = m_Model.Prepare(list, selected);
  // Clearing the list would otherwise raise currentItemChanged without an item and reset the
  // model's choice to -1 before SelectedLine reads it below.
  const QSignalBlocker quiet(HTMListBox1);
  HTMListBox1->clear();
  QFont bold = HTMListBox1->font();
  bold.setBold(true);
  for (const TPickerLine& line : m_Model.Lines) {
    // Titles are shown as plain text: a device may be named anything.
    // The highlighted line keeps its sample in the series' own colour.
    const QPixmap swatch = SeriesSwatch(line.Colour);
    QIcon icon(swatch);
    icon.addPixmap(swatch, QIcon::Selected);
    auto* item = new QListWidgetItem(icon, QString::fromStdString(line.Title));
    item->setFont(bold);
    item->setData(Qt::UserRole, line.Id);
    HTMListBox1->addItem(item);
  }
  const int row = m_Model.SelectedLine();
  HTMListBox1->setCurrentRow(row);
  return choose;
}

std::optional<int32_t> ChooseSeries(TSelectSerieForm& picker, TSeriesList& list) {
  // The dialog runs only if Prepare reports a choice. Cancelling returns nothing, even though the
  // model still holds the highlighted id.
  if (picker.Prepare(list) && picker.exec() != QDialog::Accepted) return std::nullopt;
  if (picker.SelectedId() < 0) return std::nullopt;
  // The list is not locked while the dialog is open, so the series may be gone by now: callers
  // look the id up again under the lock and handle a null result.
  return picker.SelectedId();
}

}  // namespace lumetra8
