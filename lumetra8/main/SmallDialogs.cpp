/*
 * Edits an INI file of error switches in a check-box grid, shows version notes as tabs, and lets
 * the user flip a bool owned by the caller. The first two dialogs are built empty and need a call
 * to FormShow to be filled, while the third sets its box whenever it is shown. In the error editor
 * the grid is the only copy of the choices between loading and saving: SaveBtnClick rebuilds its
 * rows from the cells alone.
 */
#include "main/SmallDialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>

#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "ini/IniFile.h"

namespace lumetra8 {

namespace {

constexpr int kErrorGridColumns = 32;

// Turns a name such as "8.10.2.version" into (8, 10, 2). The numbers make 8.10.2 sort above 8.9.9,
// which comparing the text would not.
std::optional<std::tuple<long, long, long>> VersionOf(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string stem = name;
  // The ending is tested on the lower-cased copy, so "1.2.3.VERSION" counts too; the 8 characters
  // cut off are the length of ".version".
  if (lower.ends_with(".version"))
    stem = name.substr(0, name.size() - 8);
  else
    return std::nullopt;
  long parts[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? stem.find('.', pos) : stem.size();
    if (end == std::string::npos || end == pos) return std::nullopt;
    const std::string part = stem.substr(pos, end - pos);
    // Six digits fit in a long, so std::stol cannot throw here. The digit test also keeps out the
    // signs and leading spaces that stol would accept.
    if (part.size() > 6 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    parts[i] = std::stol(part);
    pos = end + 1;
  }
  return std::make_tuple(parts[0], parts[1], parts[2]);
}

}  // namespace

std::vector<TErrorSuppressionRow> ReadErrorSuppression(const std::filesystem::path& file) {
  std::vector<TErrorSuppressionRow> rows;
  const auto ini = platform::ini::IniFile::TryLoad(file);
  if (!ini) return rows;
  // The file is in Windows-1252, as the program writes it; the rows hold UTF-8, as every text on screen.
  for (const std::string& section : ini->Sections()) {
    TErrorSuppressionRow row{Win1252ToUtf8(section), {}};
    // Every value but 0 counts as suppressed, so a 2 shows as checked and is written back as "1".
    for (const std::string& key : ini->Keys(section))
      row.Keys.emplace_back(Win1252ToUtf8(key), ini->GetInt(section, key, 0) != 0);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool WriteErrorSuppression(const std::filesystem::path& file, const std::vector<TErrorSuppressionRow>& rows) {
  // The file is loaded again instead of being built from the rows alone, so entries without a row,
  // such as keys that had no column in the grid, survive a save.
  auto ini = platform::ini::IniFile::TryLoad(file).value_or(platform::ini::IniFile{});
  for (const TErrorSuppressionRow& row : rows)
    for (const auto& [key, on] : row.Keys) ini.Set(Utf8ToWin1252(row.Section), Utf8ToWin1252(key), on ? "1" : "0");
  return ini.Save(file);
}

std::vector<std::string> VersionNotePageOrder(std::vector<std::string> names) {
  // Two readable versions compare by number, a readable one goes before an unreadable one, and two
  // unreadable ones compare by text. "1.2.3.version" and "1.02.3.version" are equal here, and the
  // stable sort leaves them in the order they came.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto va = VersionOf(a), vb = VersionOf(b);
    if (va && vb) return *va > *vb;
    if (va || vb) return va.has_value();
    return a < b;
  });
  return names;
}

TEditErrorReportingForm::TEditErrorReportingForm(const std::filesystem::path& file, QWidget* parent)
    : QDialog(parent), m_File(file) {
  setObjectName(QStringLiteral("EditErrorReportingForm"));
  setWindowTitle(tr("Edit Error Suppressing Settings"));
  setToolTip(
      tr("Checking a box will suppress the error message. The error will still be logged to the 'Errorlog.txt' file."));
  auto* layout = new QVBoxLayout(this);
  m_Grid = new QTableWidget(this);
  m_Grid->setObjectName(QStringLiteral("ErrorGrid"));
  m_Grid->verticalHeader()->hide();
  layout->addWidget(m_Grid);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* save = new QPushButton(tr("Save"), this);
  save->setObjectName(QStringLiteral("SaveBtn"));
  connect(save, &QPushButton::clicked, this, [this] {
    // Choices that did not reach the file would be lost without a word: say so and keep them on screen.
    if (!SaveBtnClick()) {
      ShowUserMessage("The error suppression settings could not be saved to " + m_File.string() + ".");
      return;
    }
    accept();
  });
  auto* cancel = new QPushButton(tr("Cancel"), this);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The function column and two error columns in sight.
  resize(760, 360);
}

void TEditErrorReportingForm::FormShow() {
  const auto rows = ReadErrorSuppression(m_File);
  // clear() drops the header texts along with the cells, so the titles are set anew on each call.
  // Check marks not yet saved are lost too, as the file is read again.
  m_Grid->clear();
  m_Grid->setRowCount(static_cast<int>(rows.size()));
  m_Grid->setColumnCount(kErrorGridColumns);
  // A row is a function that reported errors, each further cell one of its errors: the titles say so
  // instead of the grid's own column numbers.
  QStringList titles{tr("Function")};
  for (int c = 1; c < kErrorGridColumns; ++c) titles << tr("Error");
  m_Grid->setHorizontalHeaderLabels(titles);
  for (int c = 0; c < kErrorGridColumns; ++c) m_Grid->setColumnWidth(c, c == 0 ? 180 : 250);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    m_Grid->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rows[r].Section)));
    // Key k sits in column k + 1, as column 0 holds the section. With 32 columns, key 30 is the
    // last one shown.
    for (int k = 0; k < static_cast<int>(rows[r].Keys.size()) && k + 1 < kErrorGridColumns; ++k) {
      auto* item = new QTableWidgetItem(QString::fromStdString(rows[r].Keys[k].first));
      // Leaving out the editable flag keeps the key's text fixed. Saving uses that text as the
      // key, so a changed one would add a new entry and leave the old one as it was.
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(rows[r].Keys[k].second ? Qt::Checked : Qt::Unchecked);
      m_Grid->setItem(r, k + 1, item);
    }
  }
}

// Returns the result of the write and leaves the dialog open; closing it is up to the Save
// button's handler.
bool TEditErrorReportingForm::SaveBtnClick() {
  std::vector<TErrorSuppressionRow> rows;
  for (int r = 0; r < m_Grid->rowCount(); ++r) {
    QTableWidgetItem* section = m_Grid->item(r, 0);
    if (section == nullptr) continue;
    TErrorSuppressionRow row{section->text().toStdString(), {}};
    // A cell that was never filled has a null item: a section with two keys leaves columns 3 to 31
    // empty.
    for (int c = 1; c < m_Grid->columnCount(); ++c)
      if (QTableWidgetItem* item = m_Grid->item(r, c); item != nullptr && (item->flags() & Qt::ItemIsUserCheckable))
        row.Keys.emplace_back(item->text().toStdString(), item->checkState() == Qt::Checked);
    rows.push_back(std::move(row));
  }
  return WriteErrorSuppression(m_File, rows);
}

TVersionChangesForm::TVersionChangesForm(const std::filesystem::path& folder, QWidget* parent)
    : QDialog(parent), m_Folder(folder) {
  setObjectName(QStringLiteral("VersionChangesForm"));
  setWindowTitle(tr("Version Changes"));
  auto* layout = new QVBoxLayout(this);
  m_Pages = new QTabWidget(this);
  layout->addWidget(m_Pages);
  auto* ok = new QPushButton(tr("OK"), this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
}

// Deleting a page's widget also takes its tab out, which lowers count() and ends the loop.
// removeTab alone would leave the widget alive.
void TVersionChangesForm::FormShow() {
  while (m_Pages->count() > 0) delete m_Pages->widget(0);
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // an exception, and the dialog shows no pages.
  for (const auto& entry : std::filesystem::directory_iterator(m_Folder, ec)) {
    std::error_code entryError;
    std::string lower = entry.path().filename().string();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file(entryError) && lower.ends_with(".version"))
      names.push_back(entry.path().filename().string());
  }
  int index = 0;
  for (const std::string& name : VersionNotePageOrder(names)) {
    QFile file(QString::fromStdString((m_Folder / name).string()));
    auto* memo = new QPlainTextEdit(m_Pages);
    // Numbered after sorting, so "tab0" is the first page whatever order the folder listed the
    // files in.
    memo->setObjectName(QStringLiteral("tab%1").arg(index++));
    memo->setReadOnly(true);
    // At most 1 MiB is read, so a longer note is cut there. A file that does not open still gets
    // its tab, with an empty page.
    if (file.open(QIODevice::ReadOnly)) memo->setPlainText(QString::fromUtf8(file.read(1 << 20)));
    m_Pages->addTab(memo, QString::fromStdString(std::filesystem::path(name).stem().string()));
  }
}

// The switch is held by reference, so the caller's bool must outlive the dialog.
TMoveXmlFrm::TMoveXmlFrm(bool& removeOnExit, QWidget* parent) : QDialog(parent), m_RemoveOnExit(removeOnExit) {
  setObjectName(QStringLiteral("MoveXmlFrm"));
  setWindowTitle(tr("XML Files"));
  auto* layout = new QVBoxLayout(this);
  m_Remove = new QCheckBox(tr("Remove XML Files on Exit"), this);
  m_Remove->setObjectName(QStringLiteral("RemoveXmlOnExit"));
  layout->addWidget(m_Remove);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] {
    // Stored before accept(), so that whoever reacts to the dialog's closing already reads the new
    // value.
    m_RemoveOnExit = m_Remove->isChecked();
    accept();
  });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

// Reading the switch at each show drops a tick left over from an earlier showing that ended with
// Escape.
void TMoveXmlFrm::showEvent(QShowEvent* event) {
  m_Remove->setChecked(m_RemoveOnExit);
  QDialog::showEvent(event);
}

}  // namespace lumetra8
