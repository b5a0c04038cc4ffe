/*
 * Shows the product colour table in a grid, lets the user pick a row as the reference colour,
 * search the cells, and write the table back on OK. Showing the dialog loads the file into m_Rows
 * and the grid; grid row r stands for m_Rows[r - 1], with row 0 holding the titles, and saving
 * relies on that offset. A click sets the reference through SetReference, separately from saving.
 * The kind decides the default table, the wording of messages, whether a double click closes, and
 * whether colorapp.ini is kept up to date.
 */
#include "apps/colour/ReferenceTableForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include "SharedSource/UserMessages.h"
#include "apps/colour/ColourWidgets.h"
#include "profile/UserProfile.h"

namespace lumetra8::colour {

namespace {

constexpr const char* kHistoryDefaultTable = "colorpick.pct";
constexpr int kColumnPadding = 20;
// The column numbers are used directly below: 1 is the id, 2 to 4 are the values and 5 is the
// colour, so a moved title needs the loading, choosing and saving code moved with it.
const char* const kTitles[] = {"", "ProductID", "L-REF", "a-REF", "b-REF", "Color"};

std::optional<QRegularExpression> Matcher(const QString& text, const TFindOptions& o) {
  QString pattern = o.RegularExpression ? text : QRegularExpression::escape(text);
  // The group keeps the word boundaries around the whole pattern: "a|b" becomes \b(?:a|b)\b, where
  // without it one boundary would apply to a and the other to b.
  if (o.WholeWords) pattern = "\\b(?:" + pattern + ")\\b";
  QRegularExpression re(
      pattern, o.CaseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
  if (!re.isValid()) return std::nullopt;
  return re;
}

}  // namespace

// Lists the cells allowed by the range in search order, then tests those after the current one,
// without wrapping round to the start. With three rows and top-down order the list begins (1,1),
// (1,2), (2,1), so from (1,2) the search goes on at (2,1). Invalid patterns and empty text count
// as not found.
std::optional<QPoint> FindCell(const QTableWidget& grid, const QString& text, const TFindOptions& o, QPoint current) {
  if (text.isEmpty()) return std::nullopt;
  const std::optional<QRegularExpression> re = Matcher(text, o);
  if (!re) return std::nullopt;
  // Cells as points (x column, y row), without the title row and the row numbers.
  std::vector<QPoint> order;
  const auto wanted = [&](int row, int column) {
    if (o.Range == TFindOptions::TRange::Column && column != current.x()) return false;
    if (o.Range == TFindOptions::TRange::Row && row != current.y()) return false;
    return true;
  };
  if (o.TopDown) {
    for (int c = 1; c < grid.columnCount(); ++c)
      for (int r = 1; r < grid.rowCount(); ++r)
        if (wanted(r, c)) order.emplace_back(c, r);
  } else {
    for (int r = 1; r < grid.rowCount(); ++r)
      for (int c = 1; c < grid.columnCount(); ++c)
        if (wanted(r, c)) order.emplace_back(c, r);
  }
  auto start = std::find(order.begin(), order.end(), current);
  // Starting one past the current cell makes a repeated search move on. A current cell outside the
  // list, such as a title or no cell at all, starts at the first entry.
  start = start == order.end() ? order.begin() : start + 1;
  for (auto it = start; it != order.end(); ++it) {
    const QTableWidgetItem* item = grid.item(it->y(), it->x());
    if (item != nullptr && re->match(item->text()).hasMatch()) return *it;
  }
  return std::nullopt;
}

// ---- Find dialog ------------------------------------------------------------------------------------

TFindDialog::TFindDialog(bool withHelp, QWidget* parent) : QDialog(parent) {
  setObjectName("FindDialog");
  setWindowTitle(tr("Find"));
  auto* layout = new QVBoxLayout(this);
  auto* textRow = new QHBoxLayout;
  textRow->addWidget(new QLabel(tr("Text to find :")));
  m_Text = Named(new QLineEdit, "FindText");
  textRow->addWidget(m_Text, 1);
  layout->addLayout(textRow);
  m_Case = Named(new QCheckBox(tr("Case sensitive")), "chkcase");
  m_Full = Named(new QCheckBox(tr("Whole words only")), "chkfull");
  m_Regular = Named(new QCheckBox(tr("Regular expressions")), "chkregular");
  for (QCheckBox* box : {m_Case, m_Full, m_Regular}) layout->addWidget(box);
  auto* groups = new QHBoxLayout;
  // The two group boxes are separate parents, which keeps their radio buttons exclusive within
  // each group rather than across both.
  auto* dir = Named(new QGroupBox(tr("Direction")), "dir");
  auto* dirLayout = new QVBoxLayout(dir);
  m_TopDown = new QRadioButton(tr("Top - down"));
  m_TopDown->setChecked(true);
  dirLayout->addWidget(m_TopDown);
  dirLayout->addWidget(new QRadioButton(tr("Left - right")));
  auto* where = Named(new QGroupBox(tr("Where ")), "where");
  auto* whereLayout = new QVBoxLayout(where);
  auto* grid = new QRadioButton(tr("In entire grid"));
  grid->setChecked(true);
  m_Column = new QRadioButton(tr("In current column"));
  m_Row = new QRadioButton(tr("In current row"));
  for (QRadioButton* b : {grid, m_Column, m_Row}) whereLayout->addWidget(b);
  groups->addWidget(dir);
  groups->addWidget(where);
  layout->addLayout(groups);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  if (withHelp) {
    QPushButton* help = buttons->addButton(QDialogButtonBox::Help);
    connect(help, &QPushButton::clicked, this, [] {
      ShowUserMessage(
          "Enter the text to find and choose how to search; with \"Regular expressions\" the text is a "
          "pattern.");
    });
  }
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

QString TFindDialog::Text() const { return m_Text->text(); }

TFindOptions TFindDialog::Options() const {
  TFindOptions o;
  o.CaseSensitive = m_Case->isChecked();
  o.WholeWords = m_Full->isChecked();
  o.RegularExpression = m_Regular->isChecked();
  o.TopDown = m_TopDown->isChecked();
  o.Range = m_Column->isChecked() ? TFindOptions::TRange::Column
            : m_Row->isChecked()  ? TFindOptions::TRange::Row
                                  : TFindOptions::TRange::Grid;
  return o;
}

// ---- Table dialog -----------------------------------------------------------------------------------

TReferenceTableForm::TReferenceTableForm(TKind kind, QWidget* parent) : QDialog(parent), m_Kind(kind) {
  setWindowTitle(tr("Reference Product Color Table"));
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  m_Edit1 = Named(new QLineEdit, "Edit1");
  m_Edit1->setReadOnly(true);
  layout->addWidget(m_Edit1);
  m_Grid = Named(new QTableWidget(2, 6), kind == TKind::Application ? "AdvStringGrid1" : "ColorPickTable");
  // Without editing, the cells stay as LoadGrid set them, so a grid row still matches its entry in
  // m_Rows when OK saves.
  m_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_Grid->horizontalHeader()->hide();
  m_Grid->verticalHeader()->hide();
  m_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(m_Grid, 1);
  connect(m_Grid, &QTableWidget::cellClicked, this, [this](int row, int) { ChooseRow(row); });
  if (kind == TKind::History)
    connect(m_Grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
      // Accepts directly rather than through okbtnClick, so a double click chooses without writing
      // the table; on a row with no values the dialog stays open.
      if (ChooseRow(row)) accept();
    });
  auto* buttons = new QHBoxLayout;
  auto* find = Named(new QPushButton(tr("Find")), "Findbtn");
  connect(find, &QPushButton::clicked, this, &TReferenceTableForm::FindbtnClick);
  auto* ok = Named(new QPushButton(tr("OK")), "okbtn");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TReferenceTableForm::okbtnClick);
  auto* cancel = Named(new QPushButton(tr("Cancel")), "cancelbtn");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(find);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

void TReferenceTableForm::SetReference(const QString& productId, double L, double a, double b) {
  m_ProductId = productId;
  m_L = L;
  m_A = a;
  m_B = b;
}

QString TReferenceTableForm::ResolvedTableFile() const {
  QString file = m_TableFile;
  if (file.isEmpty() && m_Kind == TKind::History) file = kHistoryDefaultTable;
  // An empty name survives only for the application kind, and okbtnClick takes it as nothing to
  // write.
  if (file.isEmpty() || QFileInfo(file).isAbsolute()) return file;
  // A bare name lies in the data folder, never in whatever the working folder happens to be.
  const QString folder =
      m_DataFolder.isEmpty() ? QString::fromStdString(platform::SettingsDir().string()) : m_DataFolder;
  return QDir(folder).filePath(file);
}

void TReferenceTableForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // For this kind okbtnClick writes only when m_TableFile is set, so the default name has to be
  // stored here or the default table would be shown but not saved.
  if (m_Kind == TKind::History && m_TableFile.isEmpty()) m_TableFile = ResolvedTableFile();
  LoadGrid();
  if (m_Kind == TKind::Application) WriteColorAppIni();
}

void TReferenceTableForm::WriteColorAppIni() const {
  const QString folder =
      m_DataFolder.isEmpty() ? QString::fromStdString(platform::SettingsDir().string()) : m_DataFolder;
  // The namespace is needed: the member of the same name hides the free function.
  colour::WriteColorAppIni(std::filesystem::path(folder.toStdString()), m_L, m_A, m_B, m_ProductId.toStdString());
}

void TReferenceTableForm::LoadGrid() {
  const QString file = ResolvedTableFile();
  m_Edit1->setText(file);
  // The separator must be the one ChooseRow parses with, since the cells are text and are turned
  // back into numbers there.
  const TTableGrid grid = LoadTableGrid(file.toStdString(), LocaleDecimalSeparator());
  if (grid.Missing) {
    ShowUserMessage(m_Kind == TKind::Application ? "Product Color Table file:" + file.toStdString() + " not found"
                                                 : "Product Color Table file " + file.toStdString() + " not found");
    return;
  }
  for (int line : grid.BadLines)
    ShowUserMessage(
        m_Kind == TKind::Application
            ? "Error in line  " + std::to_string(line) + " of Product Color Table file " + file.toStdString()
            : "Error in line " + std::to_string(line) + " of Product Color Table file " + file.toStdString());
  m_Rows = grid.Rows;
  m_Grid->clearContents();
  // One title row plus one row per line, at least 2: five lines give 6 rows, and an empty file
  // gives one blank row below the titles.
  m_Grid->setRowCount(std::max<int>(2, static_cast<int>(grid.Rows.size()) + 1));
  QFont bold = m_Grid->font();
  bold.setBold(true);
  for (int c = 0; c < 6; ++c) {
    auto* title = new QTableWidgetItem(tr(kTitles[c]));
    title->setFont(bold);
    m_Grid->setItem(0, c, title);
  }
  for (int r = 1; r < m_Grid->rowCount(); ++r) {
    m_Grid->setItem(r, 0, new QTableWidgetItem(QString::number(r)));
    // An ignored line gets its number but no other cells. ChooseRow then refuses it and okbtnClick
    // hands on an empty id, which TableText drops.
    if (r - 1 >= static_cast<int>(grid.Rows.size()) || !grid.Rows[size_t(r - 1)].Filled) continue;
    const TTableRow& row = grid.Rows[size_t(r - 1)];
    m_Grid->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.Id)));
    m_Grid->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.L)));
    m_Grid->setItem(r, 3, new QTableWidgetItem(QString::fromStdString(row.a)));
    m_Grid->setItem(r, 4, new QTableWidgetItem(QString::fromStdString(row.b)));
    auto* colour = new QTableWidgetItem;
    if (const std::optional<TPackedColour> c = RowColour(row.L, row.a, row.b, LocaleDecimalSeparator()))
      colour->setBackground(ToQColor(*c));
    m_Grid->setItem(r, kColourColumn, colour);
  }
  ColumnWidths();
}

void TReferenceTableForm::ColumnWidths() {
  m_Grid->resizeColumnsToContents();
  // The resize starts again from the contents each time, so the padding does not build up over
  // repeated loads.
  for (int c = 0; c < m_Grid->columnCount(); ++c) m_Grid->setColumnWidth(c, m_Grid->columnWidth(c) + kColumnPadding);
}

// Reads the reference back from the cells' text, and changes it only when all three values parse;
// the title row and blank rows give false. The change takes effect on the click, so leaving with
// Cancel does not restore the earlier reference.
bool TReferenceTableForm::ChooseRow(int row) {
  if (row <= 0 || row >= m_Grid->rowCount()) return false;
  const auto text = [&](int c) {
    const QTableWidgetItem* item = m_Grid->item(row, c);
    return item != nullptr ? item->text().toStdString() : std::string();
  };
  const std::optional<std::array<double, 3>> v = RowValues(text(2), text(3), text(4), LocaleDecimalSeparator());
  if (!v) return false;
  SetReference(QString::fromStdString(text(1)), (*v)[0], (*v)[1], (*v)[2]);
  if (m_Kind == TKind::Application) WriteColorAppIni();
  return true;
}

void TReferenceTableForm::okbtnClick() {
  const QString file = ResolvedTableFile();
  const bool write = m_Kind == TKind::Application ? !file.isEmpty() : !m_TableFile.isEmpty() && m_Grid->rowCount() >= 2;
  if (write) {
    std::vector<TGridRow> rows;
    for (int r = 1; r < m_Grid->rowCount(); ++r) {
      const auto text = [&](int c) {
        const QTableWidgetItem* item = m_Grid->item(r, c);
        return item != nullptr ? item->text().toStdString() : std::string();
      };
      TGridRow row{.Id = text(1), .L = text(2), .a = text(3), .b = text(4), .Readable = true, .Line = {}};
      if (r - 1 < static_cast<int>(m_Rows.size()) && m_Rows[size_t(r - 1)].Filled) {
        row.Readable = m_Rows[size_t(r - 1)].Readable;
        row.Line = m_Rows[size_t(r - 1)].Line;
      }
      rows.push_back(std::move(row));
    }
    std::string error;
    // A failed write is reported but the dialog still closes with OK; the chosen reference is held
    // in the form either way.
    if (!WriteTable(file.toStdString(), rows, &error))
      ShowUserMessage("Cannot write " + file.toStdString() + ": " + error);
  }
  accept();
}

bool TReferenceTableForm::Find(const QString& text, const TFindOptions& options) {
  const QPoint current(m_Grid->currentColumn(), m_Grid->currentRow());
  const std::optional<QPoint> found = FindCell(*m_Grid, text, options, current);
  if (!found) {
    ShowUserMessage("Text not found");
    return false;
  }
  // Moving the current cell is what lets the next search continue from here. It does not emit
  // cellClicked, so a found row is not yet the reference.
  m_Grid->setCurrentCell(found->y(), found->x());
  m_Grid->scrollToItem(m_Grid->item(found->y(), found->x()));
  return true;
}

void TReferenceTableForm::FindbtnClick() {
  // exec runs its own event loop, in which this form can be destroyed and the dialog, its child,
  // with it. The guarded pointers turn null then, and nothing of either is touched after that.
  QPointer<TReferenceTableForm> self(this);
  QPointer<TFindDialog> dialog = new TFindDialog(m_Kind == TKind::History, this);
  const int answer = dialog->exec();
  if (!self || !dialog) return;
  const QString text = dialog->Text();
  const TFindOptions options = dialog->Options();
  delete dialog;
  if (answer == QDialog::Accepted) Find(text, options);
}

}  // namespace lumetra8::colour
