/*
 * Edits one material record, m_File, which is held apart from the widgets that show it. ShowRecord
 * copies the record into the fields, the grid and the curves; ReadEditorInputs checks the fields
 * and copies them back; SaveTo writes the record without looking at the fields. A handler that
 * saves or redraws after user edits therefore has to run ReadEditorInputs first and stop when it
 * fails. The record's Table flag chooses between six Cauchy coefficients and a grid with one row
 * per nanometre, and ShowTableMode switches the widgets to match. Converting a text file uses a
 * record of its own and leaves the edited one alone.
 */
#include "apps/thinfilm/NkEditor.h"
#include "SharedSource/ChartAxes.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <system_error>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "apps/thinfilm/ThinDialogs.h"
#include "atomicfile/AtomicFile.h"

namespace lumetra8::thinfilm {

namespace {

QString Fixed(double v) { return Q(FormatFixed(v, 5, UserDecimalSeparator())); }
QString Exp(double v) { return Q(FormatExponent(v, 5, UserDecimalSeparator(), 3)); }

// Gives nothing, rather than 0, for text that is no number, so that a caller can tell a bad entry
// from a real zero.
std::optional<double> Real(const QString& text) {
  double v = 0;
  if (!TryStrToFloatAnySep(S(text.trimmed()), v, '.')) return std::nullopt;
  return v;
}

std::optional<int> Integer(const QString& text) {
  const auto v = TryParseInt32(S(text.trimmed()));
  if (!v) return std::nullopt;
  return int(*v);
}

}  // namespace

Tnkeditform::Tnkeditform(QWidget* parent) : QDialog(parent) {
  setObjectName("nkeditform");
  setWindowTitle(tr("NK File Editor"));
  // Has to come before Build, which ends by showing the record in the new widgets.
  ResetTable(m_File);
  Build();
}

void Tnkeditform::SetFolders(const std::filesystem::path& programMaterials,
                             const std::filesystem::path& userMaterials) {
  m_Program = programMaterials;
  m_User = userMaterials;
}

void Tnkeditform::Build() {
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* fields = new QGridLayout;
  // The index equals the number in the object name, so m_Edit[0] stays null and must not be used.
  for (int i = 1; i <= 12; ++i) {
    m_Edit[size_t(i)] = new QLineEdit;
    m_Edit[size_t(i)]->setObjectName(QString("Edit%1").arg(i));
  }
  fields->addWidget(new QLabel(tr("Name")), 0, 0);
  fields->addWidget(m_Edit[1], 0, 1, 1, 3);
  fields->addWidget(new QLabel(tr("Fixed wavelength, n, k")), 1, 0);
  fields->addWidget(m_Edit[2], 1, 1);
  fields->addWidget(m_Edit[3], 1, 2);
  fields->addWidget(m_Edit[4], 1, 3);
  fields->addWidget(new QLabel(tr("Wavelength Range:")), 2, 0);
  fields->addWidget(m_Edit[11], 2, 1);
  fields->addWidget(new QLabel(tr("nm   to")), 2, 2);
  fields->addWidget(m_Edit[12], 2, 3);
  const char* cauchy[] = {"Cauchy values:", "n1", "n2", "n3", "k1", "k2", "k3"};
  for (size_t i = 0; i < 7; ++i) m_CauchyLabels[i] = new QLabel(tr(cauchy[i]));
  fields->addWidget(m_CauchyLabels[0], 3, 0);
  for (int i = 0; i < 6; ++i) {
    // Two blocks of three columns, labels above their fields: for i = 4 the label k2 lands in row
    // 6, column 2, and its field Edit9 in row 7, column 2.
    fields->addWidget(m_CauchyLabels[size_t(i + 1)], 4 + i / 3 * 2, 1 + i % 3);
    fields->addWidget(m_Edit[size_t(5 + i)], 5 + i / 3 * 2, 1 + i % 3);
  }
  left->addLayout(fields);
  m_TableLabel = new QLabel(tr("Expanded Table:"));
  left->addWidget(m_TableLabel);
  m_Grid = new QTableWidget(kTableSize, 3);
  m_Grid->setObjectName("StringGrid1");
  m_Grid->setHorizontalHeaderLabels({tr("Wavelength [nm]"), "n", "k"});
  m_Grid->setColumnWidth(0, 130);
  m_Grid->setColumnWidth(1, 60);
  m_Grid->setColumnWidth(2, 60);
  m_Grid->verticalHeader()->hide();
  left->addWidget(m_Grid, 1);
  auto* buttons = new QGridLayout;
  const auto button = [&](const char* name, const QString& text, void (Tnkeditform::*slot)(), int row, int col) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b, row, col);
    return b;
  };
  button("Button4", tr("Load"), &Tnkeditform::Button4Click, 0, 0);
  button("Button1", tr("Save"), &Tnkeditform::Button1Click, 0, 1);
  button("Button3", tr("Update Graph"), &Tnkeditform::Button3Click, 0, 2);
  m_Expand = button("Button6", tr("Expand Cauchy"), &Tnkeditform::Button6Click, 1, 0);
  button("Button5", tr("Convert TXT to NK"), &Tnkeditform::Button5Click, 1, 1);
  button("CloseBtn", tr("Close"), &Tnkeditform::CloseBtnClick, 1, 2);
  left->addLayout(buttons);
  layout->addLayout(left);

  m_Chart = new QChart;
  m_N = new QLineSeries;
  m_N->setName("n");
  m_K = new QLineSeries;
  m_K->setName("k");
  m_Chart->addSeries(m_N);
  m_Chart->addSeries(m_K);
  auto* x = new QValueAxis;
  x->setTitleText(tr("Wavelength [nm]"));
  auto* y = new QValueAxis;
  m_Chart->addAxis(x, Qt::AlignBottom);
  m_Chart->addAxis(y, Qt::AlignLeft);
  SetAxisRange(x, kFirstTableNm, kLastTableNm);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(m_Chart);
  // A series can be attached only to an axis of the same chart, so this follows addSeries and
  // addAxis.
  for (QLineSeries* s : {m_N, m_K}) {
    s->attachAxis(x);
    s->attachAxis(y);
  }
  // The view takes ownership of the chart, and the chart owns its series and axes; the member
  // pointers are plain references that must not be deleted.
  auto* view = new QChartView(m_Chart);
  view->setObjectName("Chart1");
  view->setMinimumSize(420, 320);
  layout->addWidget(view, 1);
  ShowRecord();
}

QString Tnkeditform::SaveFolder() const { return Q(m_User.string()); }

QString Tnkeditform::AskNkSaveName() {
  return AskFileName(ThinDialogs().FileDialog, this,
                     {.Mode = TFileDialogMode::Save,
                      .Title = tr("Save"),
                      .Folder = SaveFolder(),
                      .Filter = tr("nk files (*.nk *.NK)"),
                      .Extension = "nk",
                      .ExtensionRequired = true});
}

// Enables the widgets of one form of the record and empties those of the other, so no values of an
// earlier record stay visible. It touches widgets only; the caller keeps m_File.Table in step.
void Tnkeditform::ShowTableMode(bool table) {
  for (int i = 5; i <= 10; ++i) {
    m_Edit[size_t(i)]->setEnabled(!table);
    if (table) m_Edit[size_t(i)]->clear();
  }
  for (QLabel* l : m_CauchyLabels) l->setEnabled(!table);
  m_TableLabel->setEnabled(table);
  m_Grid->setEnabled(table);
  m_Expand->setVisible(!table);
  if (!table) m_Grid->clearContents();
}

void Tnkeditform::ShowRecord() {
  m_Edit[1]->setText(Q(m_File.Name));
  m_Edit[2]->setText(QString::number(m_File.FixedWavelength));
  m_Edit[3]->setText(Fixed(m_File.FixedN));
  m_Edit[4]->setText(Fixed(m_File.FixedK));
  m_Edit[11]->setText(QString::number(m_File.Start));
  m_Edit[12]->setText(QString::number(m_File.Stop));
  // Comes before the values are filled in, because it clears the widgets of the form not in use.
  ShowTableMode(m_File.Table);
  if (m_File.Table) {
    for (int row = 0; row < kTableSize; ++row) {
      const TNkEntry& e = m_File.Entries[size_t(row)];
      // Padded to four characters so that wavelengths of three and four digits line up. setItem
      // takes ownership and deletes the cell's previous item.
      m_Grid->setItem(row, 0, new QTableWidgetItem(QString("%1").arg(e.Wavelength, 4)));
      m_Grid->setItem(row, 1, new QTableWidgetItem(Fixed(e.N)));
      m_Grid->setItem(row, 2, new QTableWidgetItem(Fixed(e.K)));
    }
  } else {
    m_Edit[5]->setText(Fixed(m_File.Cauchy[0]));
    m_Edit[6]->setText(Exp(m_File.Cauchy[1]));
    m_Edit[7]->setText(Exp(m_File.Cauchy[2]));
    m_Edit[8]->setText(Fixed(m_File.Cauchy[3]));
    m_Edit[9]->setText(Exp(m_File.Cauchy[4]));
    m_Edit[10]->setText(Exp(m_File.Cauchy[5]));
  }
  DrawCurves();
}

bool Tnkeditform::LoadFile(const std::filesystem::path& path) {
  // Read into a copy, so that a file that fails leaves the shown record and m_Loaded as they were.
  TNkFile file = m_File;
  const TFileResult read = ReadNkFile(path, file);
  if (!read) {
    ShowUserMessage(read.Message);
    return false;
  }
  m_File = file;
  m_Loaded = path;
  ShowRecord();
  return true;
}

bool Tnkeditform::ReadEditorInputs() {
  // The fields are gathered in a copy that replaces m_File only when every check has passed; after
  // a wrong entry the record is unchanged.
  TNkFile f = m_File;
  bool ok = true;
  const auto integer = [&](int i, int lo, int hi) {
    const auto v = Integer(m_Edit[size_t(i)]->text());
    // A bad entry only clears the flag and reading goes on, so the user gets a single message
    // however many fields are wrong.
    if (!v || *v < lo || *v > hi) ok = false;
    return v.value_or(0);
  };
  const auto real = [&](const QString& text) {
    const auto v = Real(text);
    if (!v) ok = false;
    return v.value_or(0);
  };
  f.Name = S(m_Edit[1]->text()).substr(0, kNkNameLength);
  f.FixedWavelength = uint16_t(integer(2, 0, 65535));
  f.FixedN = float(real(m_Edit[3]->text()));
  f.FixedK = float(real(m_Edit[4]->text()));
  // Two limits apply: an entry of 70000 is refused as wrong input, while 1200 passes the check and
  // is pulled down to kLastTableNm.
  f.Start = uint16_t(std::clamp(integer(11, 0, 65535), kFirstTableNm, kLastTableNm));
  f.Stop = uint16_t(std::clamp(integer(12, 0, 65535), kFirstTableNm, kLastTableNm));
  if (f.Table) {
    // The coefficient fields are empty and disabled in table mode, so they are not read.
    f.Cauchy = {};
    for (int row = 0; row < kTableSize; ++row) {
      const auto cell = [&](int col) { return m_Grid->item(row, col) ? m_Grid->item(row, col)->text() : QString(); };
      // The wavelength follows from the row number, not from the first column: text typed there
      // has no effect, and row 10 is always kFirstTableNm + 10.
      f.Entries[size_t(row)] = TNkEntry{uint16_t(kFirstTableNm + row), float(real(cell(1))), float(real(cell(2)))};
    }
  } else {
    for (int i = 0; i < 6; ++i) f.Cauchy[size_t(i)] = real(m_Edit[size_t(5 + i)]->text());
  }
  if (!ok) {
    ShowUserMessage("Wrong Input!");
    return false;
  }
  m_File = f;
  return true;
}

// Draws the record, not the fields, with both ends of the range included: 400 to 402 gives three
// points. A start above the stop gives empty curves.
void Tnkeditform::DrawCurves() {
  QList<QPointF> n, k;
  for (int nm = m_File.Start; nm <= m_File.Stop; ++nm) {
    n.append(QPointF(nm, m_File.Entry(nm).N));
    k.append(QPointF(nm, m_File.Entry(nm).K));
  }
  // Replaces the points in one go, which spares the chart an update per point.
  m_N->replace(n);
  m_K->replace(k);
  // Starting at 1 keeps the axis at least 1.05 high, also for empty curves; an n that peaks at 2
  // gives 2.1.
  double hi = 1;
  for (const QPointF& p : n) hi = std::max(hi, p.y());
  for (auto* axis : m_Chart->axes(Qt::Vertical)) SetAxisRange(static_cast<QValueAxis*>(axis), 0, hi * 1.05);
}

// Writes m_File as it stands, so edits count only after ReadEditorInputs. A failed write shows its
// message here and callers need not repeat it.
bool Tnkeditform::SaveTo(const std::filesystem::path& path) {
  const TFileResult written = WriteNkFile(path, m_File);
  if (!written) ShowUserMessage(written.Message);
  return written.Ok;
}

void Tnkeditform::Button4Click() {
  const QString file =
      AskFileName(ThinDialogs().FileDialog, this,
                  {.Title = tr("Load"), .Folder = Q(m_Program.string()), .Filter = tr("nk files (*.nk *.NK)")});
  if (!file.isEmpty()) LoadFile(std::filesystem::u8path(S(file)));
}

void Tnkeditform::Button1Click() {
  // Checked before the file dialog opens, so the user is not asked for a name when the entries
  // cannot be saved.
  if (!ReadEditorInputs()) return;
  std::error_code ec;
  // The folder may not exist before the first save. An error here is not reported; a write that
  // fails because of it is, by SaveTo.
  std::filesystem::create_directories(m_User, ec);
  const QString file = AskNkSaveName();
  if (!file.isEmpty()) SaveTo(std::filesystem::u8path(S(file)));
}

void Tnkeditform::Button3Click() {
  if (!ReadEditorInputs()) return;
  // Refreshes the entries from the coefficients just read. Table is not set here, so the material
  // keeps its Cauchy form in the editor, unlike after Button6Click.
  if (!m_File.Table) ExpandCauchy(m_File);
  DrawCurves();
}

void Tnkeditform::Button6Click() {
  std::error_code ec;
  // Does nothing, without a message, unless a file has been loaded and still exists on disk.
  if (m_Loaded.empty() || !std::filesystem::exists(m_Loaded, ec)) return;
  if (m_File.Table) {
    ShowUserMessage("File is already expanded!");
    return;
  }
  const auto start = Integer(m_Edit[11]->text());
  const auto stop = Integer(m_Edit[12]->text());
  if (!start || !stop) {
    ShowUserMessage("Wrong Input!");
    return;
  }
  // Clamped before the cast, as a negative number would wrap: -5 becomes kFirstTableNm instead of
  // 65531. Here 70000 is clamped too, not refused.
  m_File.Start = uint16_t(std::clamp(*start, kFirstTableNm, kLastTableNm));
  m_File.Stop = uint16_t(std::clamp(*stop, kFirstTableNm, kLastTableNm));
  ExpandCauchy(m_File);
  // Set before ShowRecord, which then fills the grid and disables the coefficient fields. Nothing
  // is written to disk until the user saves.
  m_File.Table = true;
  ShowRecord();
}

bool Tnkeditform::ConvertTxtFile(const std::filesystem::path& txt) {
  const std::optional<std::string> text = platform::ReadWholeFile(txt);
  if (!text) {
    ShowUserMessage("The file " + txt.string() + " could not be read.");
    return false;
  }
  // A local record, so the material open in the editor is neither changed nor replaced by the
  // converted one.
  TNkFile file;
  const TFileResult converted = ConvertTxtToNk(*text, txt.stem().string(), file);
  if (!converted) {
    ShowUserMessage(converted.Message);
    return false;
  }
  // For "gold.txt" the material is named "gold" and the target is "gold.nk" in the same folder.
  std::filesystem::path target = txt;
  target.replace_extension(".nk");
  std::error_code ec;
  // Declining to overwrite leads to the save dialog, and cancelling that ends the conversion with
  // nothing written.
  if (std::filesystem::exists(target, ec) &&
      !ThinDialogs().AskYesNo(this, Q(target.string() + " already exists. Overwrite?"))) {
    const QString chosen = AskNkSaveName();
    if (chosen.isEmpty()) return false;
    target = std::filesystem::u8path(S(chosen));
  }
  const TFileResult written = WriteNkFile(target, file);
  if (!written) {
    ShowUserMessage(written.Message);
    return false;
  }
  ShowUserMessage("Data saved to: " + target.string() + "." + "\r" +
                  "Select the menu option \"Edit .NK File\" to display or edit this file");
  return true;
}

void Tnkeditform::Button5Click() {
  // An empty name means the dialog was cancelled. Starting in the user's folder puts the result
  // there too, as it is saved beside the text file.
  const QString file =
      AskFileName(ThinDialogs().FileDialog, this,
                  {.Title = tr("Convert"), .Folder = Q(m_User.string()), .Filter = tr("txt files (*.txt *.TXT)")});
  if (!file.isEmpty()) ConvertTxtFile(std::filesystem::u8path(S(file)));
}

void Tnkeditform::CloseBtnClick() { close(); }

}  // namespace lumetra8::thinfilm
