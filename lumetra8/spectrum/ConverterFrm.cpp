/*
 * Offers the convertible files of one source folder for selection, converts the chosen ones and
 * reports the outcome. SetFolder reads the folder and calls CreateNor7FilteredList, which also
 * runs when a kind or the compact setting changes; it rebuilds m_Listing, m_Lines and the visible
 * list together, so that ConvertClick can trace a selected row back to its files. Execute shows
 * the form modally and waits until it closes or is destroyed. When the same form is shown again,
 * its folder and settings carry over.
 */
#include "spectrum/ConverterFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "SharedSource/DebugLog.h"
#include "profile/UserProfile.h"

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/QtText.h"

namespace lumetra8 {
namespace {

// QPointer turns null by itself when the form is deleted, for instance with its owner, so no
// dangling pointer is handed out and CreateGlobalInstance can build a new form.
QPointer<TNORConvertForm>& Instance() {
  static QPointer<TNORConvertForm> instance;
  return instance;
}

// Gives folders one common ending, so that "/data" and "/data/" compare equal. An empty folder
// stays empty rather than turning into the root "/".
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Two check boxes that always say opposite things.
void KeepOpposite(QCheckBox* a, QCheckBox* b) {
  // toggled is sent only on a real change, which ends the exchange: a on sets b off, b then sets a
  // on, and a is on already. The boxes must differ when they are joined, since nothing is adjusted
  // here.
  QObject::connect(a, &QCheckBox::toggled, b, [b](bool on) { b->setChecked(!on); });
  QObject::connect(b, &QCheckBox::toggled, a, [a](bool on) { a->setChecked(!on); });
}

}  // namespace

TNORConvertForm::TNORConvertForm(QWidget* parent) : TNorPlugInForm(nullptr, parent) {
  setObjectName("NORConvertForm");
  setWindowFlags(windowFlags() | Qt::Dialog);
  setWindowTitle(tr("Lumetra 7 file converter "));
  ChooseFolder = [](QWidget* owner, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, tr("Select folder"), start);
  };
  ShowOutcome = [](QWidget* owner, bool ok, const QString& text) {
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Critical, tr("Lumetra 7 file converter"), text,
                    QMessageBox::Ok, owner);
    box.setObjectName("ConversionOutcome");
    box.setTextFormat(Qt::PlainText);
    box.exec();
  };
  BuildForm();
}

TNORConvertForm::~TNORConvertForm() {
  if (m_Loop != nullptr) m_Loop->quit();
  // A window destroyed while shown is closed by the base class, which moves the focus out of the path
  // field: its handlers must not run on a window whose members are already gone.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

// The owner counts only when a form is created; while one exists, later calls get that form and
// their owner is ignored.
TNORConvertForm* TNORConvertForm::CreateGlobalInstance(QWidget* owner) {
  if (Instance().isNull()) Instance() = new TNORConvertForm(owner);
  return Instance().data();
}

TNORConvertForm* TNORConvertForm::GlobalInstance() { return Instance().data(); }

void TNORConvertForm::BuildForm() {
  resize(820, 600);
  // The source folder across the whole width, so that its path can be read; below it three columns.
  auto* window = new QVBoxLayout(this);
  auto* pathRow = new QHBoxLayout;
  window->addLayout(pathRow);
  auto* outer = new QHBoxLayout;
  window->addLayout(outer, 1);

  // Left: the folder's files, the kinds.
  auto* left = new QVBoxLayout;
  outer->addLayout(left, 1);
  BuildSourceColumn(pathRow, left);

  // Middle: the list of lines.
  auto* middle = new QVBoxLayout;
  outer->addLayout(middle, 1);
  BuildLineList(middle);

  // Right: target and save options.
  auto* right = new QVBoxLayout;
  outer->addLayout(right, 1);
  BuildTargetGroup(right);
  BuildSaveOptionsGroup(right);
  BuildProgressAndButtons(right);
  // The user picks lines here; the folder field, edited now and then, keeps showing a long folder by its
  // end until it is clicked.
  m_Filtered->setFocus();
}

void TNORConvertForm::BuildSourceColumn(QBoxLayout* pathRow, QBoxLayout* left) {
  // A long folder shows its end, the whole in the tooltip; the user edits the whole.
  m_SmartPath = new TFolderEdit(this);
  m_SmartPath->setObjectName("SmartPath");
  connect(m_SmartPath, &QLineEdit::editingFinished, this, [this] { SmartPathExit(); });
  auto* browse = new QPushButton(tr("[...]"), this);
  browse->setObjectName("AdvGlowButton1");
  connect(browse, &QPushButton::clicked, this, [this] { BrowseClick(); });
  pathRow->addWidget(m_SmartPath, 1);
  pathRow->addWidget(browse);
  m_FileList = new QListWidget(this);
  m_FileList->setObjectName("FileListBoxEx1");
  left->addWidget(m_FileList, 1);
  auto* kinds = new QGroupBox(tr("Lumetra 7 files"), this);
  kinds->setObjectName("Nor7Formats");
  auto* kindLayout = new QVBoxLayout(kinds);
  // The position of a caption is the index of its kind: CreateNor7FilteredList copies the state of
  // box k to kinds[k], so the order here has to match that of TNor7Kinds.
  const char* captions[kNor7KindCount] = {"Reference (.REF)",  "Dark (.DRK)",        "Raw Data (.ROH)",
                                          "Absorbance (.ABS)", "Transmission(.TRM)", "Irradiance(.IRR)"};
  for (int k = 0; k < kNor7KindCount; ++k) {
    auto* box = new QCheckBox(tr(captions[k]), kinds);
    box->setObjectName(QString("Nor7Format%1").arg(k));
    // Checked before toggled is connected, because CreateNor7FilteredList reads m_Compacted and
    // fills m_Filtered, which BuildLineList creates only after this.
    box->setChecked(true);
    connect(box, &QCheckBox::toggled, this, [this] { CreateNor7FilteredList(); });
    kindLayout->addWidget(box);
    m_Kinds.push_back(box);
  }
  left->addWidget(kinds);
}

void TNORConvertForm::SmartPathExit() {
  // A folder takes effect only when it exists.
  const QString folder = m_SmartPath->Whole();
  // The separator is added before comparing, so leaving the field unchanged does not reload the
  // folder, which would clear the selection and reset the output folder. A folder that does not
  // exist leaves m_Folder as it was.
  if (QDir(folder).exists() && WithSeparator(folder.toStdString()) != m_Folder) SetFolder(folder.toStdString());
}

void TNORConvertForm::BrowseClick() {
  const QString chosen = ChooseFolder(this, Q(m_Folder));
  // QDir takes an empty path for the current directory, which exists, so Cancel has to be tested
  // by itself.
  if (!chosen.isEmpty() && QDir(chosen).exists()) SetFolder(chosen.toStdString());
}

void TNORConvertForm::BuildLineList(QBoxLayout* middle) {
  m_Compacted = new QCheckBox(tr("Compact List"), this);
  m_Compacted->setObjectName("Compacted");
  connect(m_Compacted, &QCheckBox::toggled, this, [this] { CreateNor7FilteredList(); });
  middle->addWidget(m_Compacted);
  m_Filtered = new QListWidget(this);
  m_Filtered->setObjectName("Filtered");
  m_Filtered->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(m_Filtered, &QListWidget::itemDoubleClicked, this, [this] { Finish(true); });
  middle->addWidget(m_Filtered, 1);
  m_FilteredCount = new QLabel(this);
  m_FilteredCount->setObjectName("FilteredCountLbl");
  middle->addWidget(m_FilteredCount);
  m_Unreadable = new QLabel(this);
  m_Unreadable->setObjectName("UnreadableLbl");
  m_Unreadable->setTextFormat(Qt::PlainText);
  m_Unreadable->setWordWrap(true);
  m_Unreadable->hide();
  middle->addWidget(m_Unreadable);
  auto* selectRow = new QHBoxLayout;
  auto* selectAll = new QPushButton(tr("Select All"), this);
  selectAll->setObjectName("SelectAll");
  connect(selectAll, &QPushButton::clicked, m_Filtered, &QListWidget::selectAll);
  auto* unselect = new QPushButton(tr("UnSelect"), this);
  unselect->setObjectName("UnSelect");
  connect(unselect, &QPushButton::clicked, m_Filtered, &QListWidget::clearSelection);
  selectRow->addWidget(selectAll);
  selectRow->addWidget(unselect);
  middle->addLayout(selectRow);
}

void TNORConvertForm::BuildTargetGroup(QBoxLayout* right) {
  auto* target = new QGroupBox(tr("Convert To"), this);
  target->setObjectName("ConvertSelect");
  auto* targetLayout = new QVBoxLayout(target);
  m_ToNative = new QRadioButton(tr("Lumetra 8 Binary file(s) (raw8,rwd8,abs8,trm8,irr8,rlf8,rir8,tmp8)"), target);
  m_ToNative->setObjectName("ConvertSelect0");
  m_ToNative->setChecked(true);
  m_ToStoreToRam = new QRadioButton(tr("Lumetra 8 StoreToRam Files (.str8)"), target);
  m_ToStoreToRam->setObjectName("ConvertSelect1");
  targetLayout->addWidget(m_ToNative);
  targetLayout->addWidget(m_ToStoreToRam);
  right->addWidget(target);
}

void TNORConvertForm::BuildSaveOptionsGroup(QBoxLayout* right) {
  auto* save = new QGroupBox(tr("Save Options"), this);
  auto* saveLayout = new QVBoxLayout(save);
  auto* outRow = new QHBoxLayout;
  // A data folder is often longer than the field: its end is shown, the whole in the tooltip.
  m_OutputFolder = new TFolderEdit(save);
  m_OutputFolder->setObjectName("Edit2");
  auto* browseOut = new QPushButton(tr("[...]"), save);
  browseOut->setObjectName("AdvGlowButton3");
  connect(browseOut, &QPushButton::clicked, this, [this] { BrowseOutputClick(); });
  outRow->addWidget(m_OutputFolder, 1);
  outRow->addWidget(browseOut);
  saveLayout->addLayout(outRow);
  m_Use7Name = new QCheckBox(tr("Use Lumetra 7 name"), save);
  m_Use7Name->setObjectName("Use7Name");
  m_Use7Name->setChecked(true);
  m_UseFreeName = new QCheckBox(save);
  m_UseFreeName->setObjectName("UseFreeName");
  m_FreeName = new QLineEdit(QStringLiteral("NewName"), save);
  m_FreeName->setObjectName("FreeNameEdit");
  KeepOpposite(m_Use7Name, m_UseFreeName);
  auto* freeRow = new QHBoxLayout;
  freeRow->addWidget(m_UseFreeName);
  freeRow->addWidget(m_FreeName, 1);
  freeRow->addWidget(new QLabel(QStringLiteral("nnnn.???8"), save));
  saveLayout->addWidget(m_Use7Name);
  saveLayout->addLayout(freeRow);
  m_CopyAs7 = new QCheckBox(tr("Copy As Lumetra 7"), save);
  m_CopyAs7->setObjectName("CheckBox3");
  m_CopyAs7->setChecked(true);
  m_NewComment = new QCheckBox(save);
  m_NewComment->setObjectName("NewComment");
  KeepOpposite(m_CopyAs7, m_NewComment);
  m_Memo = new QPlainTextEdit(tr("Enter Comment"), save);
  m_Memo->setObjectName("Memo1");
  m_Memo->setMaximumHeight(60);
  saveLayout->addWidget(m_CopyAs7);
  auto* commentRow = new QHBoxLayout;
  commentRow->addWidget(m_NewComment);
  commentRow->addWidget(m_Memo, 1);
  saveLayout->addLayout(commentRow);
  right->addWidget(save);
  right->addStretch(1);
}

void TNORConvertForm::BrowseOutputClick() {
  const QString chosen = ChooseFolder(this, m_OutputFolder->Whole());
  if (!chosen.isEmpty()) m_OutputFolder->setText(Q(WithSeparator(chosen.toStdString())));
}

void TNORConvertForm::BuildProgressAndButtons(QBoxLayout* right) {
  m_Progress = new QProgressBar(this);
  m_Progress->setObjectName("ConvProg");
  m_Progress->setRange(0, 100);
  m_Progress->setValue(0);
  right->addWidget(m_Progress);
  auto* buttons = new QHBoxLayout;
  auto* convert = new QPushButton(tr("Start Conversion"), this);
  convert->setObjectName("Convert");
  connect(convert, &QPushButton::clicked, this, [this] { ConvertClick(); });
  auto* done = new QPushButton(tr("Done"), this);
  done->setObjectName("CancelButton");
  connect(done, &QPushButton::clicked, this, [this] { Finish(false); });
  buttons->addWidget(convert);
  buttons->addWidget(done);
  right->addLayout(buttons);
}

// The one place that sets m_Folder. It also sets the output folder to the source folder, so an
// output folder chosen before is replaced, and an empty argument stands for the settings folder.
// ConvertClick passes m_Folder itself; that works because the argument is not read after the
// assignment.
void TNORConvertForm::SetFolder(const std::string& folder) {
  m_Folder = WithSeparator(folder.empty() ? platform::SettingsDir().string() : folder);
  m_SmartPath->setText(Q(m_Folder));
  m_OutputFolder->setText(Q(m_Folder));
  m_FileList->clear();
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be read gives an empty or shorter list instead of an
  // exception; a plain ++ could throw.
  for (std::filesystem::directory_iterator it(m_Folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  // The order of directory entries is unspecified. The comparison is by byte, so "B.ABS" comes
  // before "a.abs".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) m_FileList->addItem(Q(name));
  CreateNor7FilteredList();
}

// Read from the field each time, so a typed folder counts as much as a browsed one; the ending
// separator makes it comparable with m_Folder.
std::string TNORConvertForm::GetOutputFolder() const { return WithSeparator(m_OutputFolder->Whole().toStdString()); }

// Row r of m_Filtered shows m_Lines[r], and a line names its files by First and Count within
// m_Listing.Files, so the listing has to be made first and the lines from it. The selection is
// lost, as the rows are new.
void TNORConvertForm::CreateNor7FilteredList() {
  TNor7Kinds kinds{};
  for (int k = 0; k < kNor7KindCount; ++k) kinds[size_t(k)] = m_Kinds[size_t(k)]->isChecked();
  // m_Folder is empty until the first SetFolder; a box toggled before then gives an empty list
  // without a look at the disk.
  m_Listing = m_Folder.empty() ? TNor7Listing{} : ListNor7Folder(m_Folder, kinds);
  m_Lines = Nor7Lines(m_Listing.Files, m_Compacted->isChecked());
  m_Filtered->clear();
  for (const TNor7Line& line : m_Lines) m_Filtered->addItem(Q(line.Text));
  m_FilteredCount->setText(Q(Nor7CountText(m_Listing.Files.size())));
  m_Unreadable->setVisible(!m_Listing.Unreadable.empty());
  if (!m_Listing.Unreadable.empty()) {
    QString list;
    for (const std::string& f : m_Listing.Unreadable) list += Q(f) + "\n";
    m_Unreadable->setText(tr("%n file(s) could not be read", nullptr, int(m_Listing.Unreadable.size())));
    m_Unreadable->setToolTip(list.trimmed());
  }
}

// Collects the files behind the selected rows, takes a snapshot of the save options and converts
// on the spot. An empty selection is not stopped here: the converter gets an empty list and its
// report is shown.
void TNORConvertForm::ConvertClick() {
  WriteDebugLog("USER ACTION: CONVERT LUMETRA 7 FILES CLICKED");
  std::vector<TNor7File> work;
  for (int row = 0; row < m_Filtered->count(); ++row) {
    if (!m_Filtered->item(row)->isSelected() || size_t(row) >= m_Lines.size()) continue;
    const TNor7Line& line = m_Lines[size_t(row)];
    // A line can stand for several neighbouring files: First 4 with Count 3 adds files 4, 5 and 6.
    // Lines are taken in list order, whatever order they were selected in.
    for (size_t k = 0; k < line.Count; ++k) work.push_back(m_Listing.Files[line.First + k]);
  }
  TNor7Options options;
  options.OutputFolder = GetOutputFolder();
  options.UseFreeName = m_UseFreeName->isChecked();
  options.FreeName = m_FreeName->text().toStdString();
  options.NewComment = m_NewComment->isChecked();
  options.Comment = m_Memo->toPlainText().toStdString();
  const TNor7Progress progress = [this](int percent) { m_Progress->setValue(percent); };
  m_LastResult = m_ToStoreToRam->isChecked() ? ConvertNor7StoreToRam(work, options, progress)
                                             : ConvertNor7Files(work, options, progress);
  m_Progress->setValue(0);
  for (const std::string& failed : m_LastResult.Failed) WriteDebugLog(" - Not converted: " + failed);
  QString text = Q(m_LastResult.Report());
  text.replace('\r', '\n');
  ShowOutcome(this, m_LastResult.Ok(), text.trimmed());
  // The new files show in the folder's list when the output went there.
  if (options.OutputFolder == m_Folder) SetFolder(m_Folder);
}

// Shows the form and waits; the result is what Finish stored. The settings folder is loaded only
// while no folder is set, so later calls keep the one in use.
bool TNORConvertForm::Execute() {
  if (m_Folder.empty()) SetFolder({});
  // Reset first, so closing the window by its frame gives false and not the answer of an earlier
  // call.
  m_DialogResult = false;
  // The form may be freed while it is shown (its owner closes); the loop then ends without it.
  if (!RunModalWindow(this, m_Loop)) return false;
  return m_DialogResult;
}

// The result is stored before close(), since closing lets Execute go on and read it. A double
// click on a line gives true, the Done button false; neither starts a conversion.
void TNORConvertForm::Finish(bool result) {
  m_DialogResult = result;
  close();
}

// Ends the wait in Execute. The null check is for a form closed while no loop is waiting.
void TNORConvertForm::FormClose() {
  if (m_Loop != nullptr) m_Loop->quit();
}

}  // namespace lumetra8
