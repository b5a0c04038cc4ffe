/*
 * A modal question that puts two colours for the same product id side by side, each as a swatch
 * with three read-only numbers. The constructor builds the empty controls and Fill puts the
 * question's data into them, so Fill has to run before the dialog is shown. The answer is the
 * dialog result alone; nothing is written to the product table here.
 */
#include "apps/colour/ColorExistsF.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SharedSource/UserMessages.h"
#include "apps/colour/ColourWidgets.h"
#include "apps/colour/ProductColourTable.h"

namespace lumetra8::colour {

TColorExistsF::TColorExistsF(QWidget* parent) : QDialog(parent) {
  setObjectName("ColorExistsF");
  setWindowTitle(tr("ProductID already exists"));
  auto* layout = new QVBoxLayout(this);
  auto* idRow = new QHBoxLayout;
  idRow->addWidget(new QLabel(tr("The productID  ")));
  m_Id = Named(new QLineEdit, "Edit1");
  m_Id->setReadOnly(true);
  idRow->addWidget(m_Id);
  idRow->addWidget(new QLabel(tr("already exists")));
  layout->addLayout(idRow);
  layout->addWidget(new QLabel(tr("The current color for this productID in the database is: ")));
  // Builds one swatch with its three fields and stores the new widgets in the members passed in.
  // The edits come as pointers to the member pointers, because the members are still null when the
  // lambda is called.
  const auto colourRow = [&](const char* panel, QLabel*& swatch, std::array<QLineEdit**, 3> edits,
                             std::array<const char*, 3> names) {
    auto* row = new QGridLayout;
    swatch = Named(new QLabel, panel);
    swatch->setMinimumSize(60, 40);
    swatch->setAutoFillBackground(true);
    row->addWidget(swatch, 0, 0, 3, 1);
    const char* labels[3] = {"LREF=", "aREF=", "bREF="};
    for (int i = 0; i < 3; ++i) {
      row->addWidget(new QLabel(tr(labels[i])), i, 1);
      *edits[size_t(i)] = Named(new QLineEdit, names[size_t(i)]);
      (*edits[size_t(i)])->setReadOnly(true);
      row->addWidget(*edits[size_t(i)], i, 2);
    }
    layout->addLayout(row);
  };
  colourRow("PanelInDB", m_InDb, {&m_Ldb, &m_Adb, &m_Bdb}, {"EditLdb", "Editadb", "Editbdb"});
  layout->addWidget(
      new QLabel(tr("Do you want to overwrite the color above by the new color (below) for this product?")));
  colourRow("PanelToAdd", m_ToAdd, {&m_Lnew, &m_Anew, &m_Bnew}, {"EditLnew", "Editanew", "Editbnew"});
  auto* buttons = new QHBoxLayout;
  auto* yes = Named(new QPushButton(tr("Yes")), "Yesbtn");
  yes->setDefault(true);
  auto* no = Named(new QPushButton(tr("No")), "Nobtn");
  connect(yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(no, &QPushButton::clicked, this, &TColorExistsF::NobtnClick);
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  layout->addLayout(buttons);
}

// The table's colour arrives as numbers and is formatted to two decimals, so 52.347 shows as
// 52.35. The new colour's fields show the question's texts unchanged, while its swatch is painted
// from separate numbers.
void TColorExistsF::Fill(const TOverwriteQuestion& q) {
  m_Id->setText(QString::fromStdString(q.Id));
  PaintSwatch(m_InDb, LabToColor(q.LInTable, q.aInTable, q.bInTable));
  m_Ldb->setText(LocaleFixed(q.LInTable, 2));
  m_Adb->setText(LocaleFixed(q.aInTable, 2));
  m_Bdb->setText(LocaleFixed(q.bInTable, 2));
  PaintSwatch(m_ToAdd, LabToColor(q.LSwatch, q.aSwatch, q.bSwatch));
  m_Lnew->setText(QString::fromStdString(q.LNew));
  m_Anew->setText(QString::fromStdString(q.aNew));
  m_Bnew->setText(QString::fromStdString(q.bNew));
}

void TColorExistsF::NobtnClick() {
  // The hint comes before reject, so it is shown while the question is still open. Closing the
  // window does not pass through here and gives no hint.
  ShowUserMessage("Enter another name for the ProductID to add these color parameters to the Product Color Table");
  reject();
}

}  // namespace lumetra8::colour
