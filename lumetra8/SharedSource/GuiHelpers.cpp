#include "SharedSource/GuiHelpers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "SharedSource/NestedWait.h"
#include "SharedSource/ReplaceQuestion.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"

namespace lumetra8 {

namespace {

// `file` with `extension` (without the dot) added; a name ending in a dot has that dot for the extension's.
QString WithExtensionAdded(QString file, const QString& extension) {
  while (file.endsWith(QLatin1Char('.'))) file.chop(1);
  return file + "." + extension;
}

// `file` with `extension` (without the dot) added unless it already ends in it, in any case.
QString WithRequiredExtension(const QString& file, const QString& extension) {
  if (file.isEmpty() || extension.isEmpty() || file.endsWith("." + extension, Qt::CaseInsensitive)) return file;
  return WithExtensionAdded(file, extension);
}

// The patterns of a name filter in Qt's form ("Pictures (*.tif *.tiff)"); a bare list of patterns stands
// for itself.
QStringList FilterPatterns(const QString& filter) {
  const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
  const QString patterns =
      filter.endsWith(QLatin1Char(')')) && open >= 0 ? filter.mid(open + 1, filter.size() - open - 2) : filter;
  return patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// `file` with `extension` (without the dot) added when its name has no extension, or when the chosen
// `filter` (Qt's form) would not list it: a dot in a name (a date, "2.5ms") is no extension of the
// filter's, and the file would not be found again through it. The filter matches names in any case, as
// Qt's dialog does; a filter that lists every name ("*") keeps any name with an extension.
QString WithDefaultExtension(const QString& file, const QString& extension, const QString& filter) {
  if (file.isEmpty() || extension.isEmpty()) return file;
  const QString name = QFileInfo(file).fileName();
  if (QFileInfo(name).suffix().isEmpty()) return WithExtensionAdded(file, extension);
  const QStringList patterns = FilterPatterns(filter);
  if (patterns.isEmpty()) return file;
  for (const QString& pattern : patterns)
    if (QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(name).hasMatch()) return file;
  return WithExtensionAdded(file, extension);
}

// Whether saving under `file` would replace something: a file, a folder or a link (a broken one too: the
// save would replace the link).
bool NameTaken(const QString& file) {
  const QFileInfo info(file);
  return info.exists() || info.isSymLink();
}

// The program's one question before a file is replaced, in Qt's own words so that its translation
// applies; No is the default. True only for Yes.
// A replace question with No as the default; a box closed from outside (the end) counts as No.
bool AskReplace(QWidget* parent, const QString& title, const QString& text) {
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box->setDefaultButton(QMessageBox::No);
  const int answer = box->exec();
  if (!box) return false;
  delete box.data();
  return answer == QMessageBox::Yes;
}

bool AskReplaceFile(QWidget* parent, const QString& title, const QString& file) {
  return AskReplace(parent, title,
                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(file).fileName()));
}

}  // namespace

bool AskReplaceFiles(QWidget* parent, const QString& title, const QStringList& files) {
  QStringList taken;
  for (const QString& file : files)
    if (NameTaken(file) && !taken.contains(file)) taken << file;
  if (taken.isEmpty()) return true;
  if (taken.size() == 1) return AskReplaceFile(parent, title, taken.first());
  // A question that fits the screen however many files a command writes.
  constexpr int kNamed = 10;
  QStringList names;
  for (int i = 0; i < taken.size() && i < kNamed; ++i) names << QFileInfo(taken[i]).fileName();
  if (taken.size() > kNamed)
    names << QCoreApplication::translate("lumetra8", "... and %1 more").arg(taken.size() - kNamed);
  return AskReplace(
      parent, title,
      QCoreApplication::translate("lumetra8", "These files already exist:\n%1\nDo you want to replace them?")
          .arg(names.join(QLatin1Char('\n'))));
}

namespace {

// The file the user agreed to replace in the program's own save dialog, so that AskFileName, which asks
// whichever dialog answered, does not ask about it a second time.
QString& AgreedToReplace() {
  static QString file;
  return file;
}

// Qt's file dialog as the program runs it. A folder name typed and confirmed opens that folder, and
// the dialog stays: Qt leaves the list of names that completed the typing open, now empty, over "Files
// of type" (the keyboard's Return reaches it through that list), so that the dialog seemed to have lost
// its filter. The list is closed whenever the dialog stays after an answer.
//
// Given an extension, the dialog (for a file that may be new) adds it to the answer itself: a required
// one to any name that does not end in it, a default one to a name the chosen filter would not list.
// Qt's dialog adds its default suffix only to a name that is not a folder, and looks for the folder
// relative to the process's current folder, not to the dialog's: a picture named after any folder there
// was written without its extension. And saving, Qt asks about replacing the name as typed, which is
// not the file written when the extension is added: the question is asked here about that file, and No
// keeps the dialog open as Qt's own question does.
class TProgramFileDialog final : public QFileDialog {
 public:
  TProgramFileDialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                     const QString& extension = {}, bool required = false)
      : QFileDialog(parent, title, folder, filter), m_Extension(extension), m_Required(required) {}

  // The file the answer `typed` (a path in the dialog's folder) is written to, with the filter chosen.
  QString Written(const QString& typed) const {
    if (m_Extension.isEmpty()) return typed;
    return m_Required ? WithRequiredExtension(typed, m_Extension)
                      : WithDefaultExtension(typed, m_Extension, selectedNameFilter());
  }

  void accept() override {
    QPointer<TProgramFileDialog> self(this);
    AcceptAnswer();
    if (!self || !isVisible()) return;
    for (QCompleter* completer : findChildren<QCompleter*>())
      if (completer->popup()->isVisible()) completer->popup()->hide();
  }

 private:
  void AcceptAnswer() {
    const QStringList typed = selectedFiles();
    // A folder of the dialog's is opened, as Qt's dialog does.
    if (typed.isEmpty() || QFileInfo(typed.first()).isDir() || acceptMode() != AcceptSave) return QFileDialog::accept();
    const QString written = Written(typed.first());
    const bool confirm = !testOption(DontConfirmOverwrite);
    if (confirm && NameTaken(written)) {
      QPointer<TProgramFileDialog> self(this);
      const bool replace = AskReplaceFile(this, windowTitle(), written);
      if (!self || !replace) return;
      AgreedToReplace() = written;
    }
    // Replacing was asked about above, with the program's one question; Qt's would be about the typed
    // name, and a second one.
    setOption(DontConfirmOverwrite, true);
    QFileDialog::accept();
    setOption(DontConfirmOverwrite, !confirm);
  }

  QString m_Extension;
  bool m_Required;
};

}  // namespace

QString RunFileDialog(QWidget* parent, TFileDialogMode mode, const QString& title, const QString& folder,
                      const QString& filter, const QString& fileName, bool confirmOverwrite,
                      const QString& defaultSuffix, const QString& selectedFilter, const QString& requiredExtension) {
  const bool save = mode == TFileDialogMode::Save;
  const QString extension = save && !requiredExtension.isEmpty() ? requiredExtension : defaultSuffix;
  // For a file that may be new the dialog adds the extension itself; an existing one Qt's suffix finds.
  const bool adding = (save || mode == TFileDialogMode::OpenOrNew) && !extension.isEmpty();
  QPointer<TProgramFileDialog> dialog = new TProgramFileDialog(
      parent, title, folder, filter, adding ? extension : QString(), save && !requiredExtension.isEmpty());
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A desktop's own dialog asks its own question, about the typed name, and not the program's.
  if (adding || save) dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(mode == TFileDialogMode::OpenExisting  ? QFileDialog::ExistingFile
                      : mode == TFileDialogMode::OpenSeveral ? QFileDialog::ExistingFiles
                                                             : QFileDialog::AnyFile);
  if (save && !confirmOverwrite) dialog->setOption(QFileDialog::DontConfirmOverwrite);
  if (!adding && !defaultSuffix.isEmpty()) dialog->setDefaultSuffix(defaultSuffix);
  if (!selectedFilter.isEmpty()) dialog->selectNameFilter(selectedFilter);
  if (!fileName.isEmpty()) dialog->selectFile(fileName);
  const int answer = dialog->exec();
  if (!dialog) return QString();
  const QString file =
      answer == QDialog::Accepted && !dialog->selectedFiles().isEmpty() ? dialog->selectedFiles().first() : QString();
  const QString written = dialog->Written(file);
  delete dialog;
  return written;
}

QStringList RunOpenFilesDialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter) {
  QPointer<QFileDialog> dialog = new TProgramFileDialog(parent, title, folder, filter);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  const int answer = dialog->exec();
  if (!dialog) return {};
  const QStringList files = answer == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
  delete dialog;
  return files;
}

QStringList StandardFileDialog(QWidget* parent, const TFileDialogRequest& r) {
  if (r.Mode == TFileDialogMode::OpenSeveral) return RunOpenFilesDialog(parent, r.Title, r.Folder, r.Filter);
  // A required extension is added to any name that lacks it, not only to one without an extension: the
  // dialog adds it itself, so that it asks about replacing the file that will be written.
  const bool required = r.Mode == TFileDialogMode::Save && r.ExtensionRequired;
  const QString file =
      RunFileDialog(parent, r.Mode, r.Title, r.Folder, r.Filter, r.FileName, r.ConfirmOverwrite,
                    required ? QString() : r.Extension, r.SelectedFilter, required ? r.Extension : QString());
  return file.isEmpty() ? QStringList() : QStringList{file};
}

QString AskFileName(const TFileDialog& dialog, QWidget* parent, const TFileDialogRequest& request) {
  const QPointer<QWidget> alive(parent);
  const auto gone = [&] { return parent != nullptr && !alive; };
  TFileDialogRequest asked = request;
  for (;;) {
    AgreedToReplace().clear();
    QString file = dialog(parent, asked).value(0);
    const bool agreed = !file.isEmpty() && file == AgreedToReplace();
    AgreedToReplace().clear();
    if (gone()) return QString();
    if (asked.Mode != TFileDialogMode::Save) return file;
    if (asked.ExtensionRequired) file = WithRequiredExtension(file, asked.Extension);
    if (file.isEmpty() || !asked.ConfirmOverwrite || agreed || !NameTaken(file)) return file;
    // Whichever dialog answered (the desktop's, a test's), the one question is asked here; No asks for
    // the name again, as the program's own dialog stays open after No.
    const bool replace = AskReplaceFile(parent, asked.Title, file);
    if (gone()) return QString();
    if (replace) return file;
    asked.FileName = file;
  }
}

bool AskYesNo(QWidget* parent, const QString& title, const QString& text) {
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  const int answer = box->exec();
  if (!box) return false;
  delete box;
  return answer == QMessageBox::Yes;
}

void ShowInformation(QWidget* parent, const QString& title, const QString& text) {
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box->exec();
  delete box;
}

bool EditCommentDialog(const QString& caption, const QString& instruction, std::span<char, 130> comment,
                       QWidget* parent) {
  // On the heap, as the file dialog: a parent freed while it runs takes the dialog with it.
  QPointer<QInputDialog> dialog = new QInputDialog(parent);
  dialog->setWindowTitle(caption);
  dialog->setLabelText(instruction);
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setTextValue(QString());
  const bool accepted = dialog->exec() == QDialog::Accepted && dialog;
  const QString text = accepted ? dialog->textValue() : QString();
  delete dialog;
  if (!accepted) {
    std::fill(comment.begin(), comment.end(), '\0');
    return false;
  }
  CopyToFixedText(text.left(static_cast<qsizetype>(comment.size())).toStdString(), comment);
  return true;
}

QStringList LocalFilesOf(const QMimeData& dropped) {
  QStringList files;
  for (const QUrl& url : dropped.urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

int TextWidthForFont(const QString& text, const QFont& font) { return QFontMetrics(font).horizontalAdvance(text); }

bool OpenDocument(const QString& target) {
  const QFileInfo file(target);
  const QUrl url = file.exists() ? QUrl::fromLocalFile(file.absoluteFilePath()) : QUrl::fromUserInput(target);
  // The process lives until the opener ends: only then does it say whether a program took the file.
  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
  // The program it starts inherits these: a pipe nobody reads any more would stop it.
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::finished, opener, [opener, target](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit)
      ShowUserMessage("Unable to open " + target.toStdString() + ": xdg-open ended abnormally");
    else if (code != 0)
      ShowUserMessage("Unable to open " + target.toStdString() + ": xdg-open ended with exit status " +
                      std::to_string(code));
    opener->deleteLater();
  });
  // One still running when the program ends is left to finish: ending it could keep the file from the
  // program it is starting.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, opener, [opener] {
    opener->disconnect();
    opener->setParent(nullptr);
  });
  opener->start();
  if (opener->waitForStarted()) return true;
  delete opener;
  // A desktop without xdg-utils has no opener at all: the user is told what to install.
  const bool missing = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
  ShowUserMessage("Unable to open " + target.toStdString() +
                  (missing ? ": xdg-open is missing; the package xdg-utils provides it" : ""));
  return false;
}

void WaitProcessingMessages(int milliseconds) {
  WaitProcessingMessagesUntil([] { return false; }, milliseconds);
}

bool WaitProcessingMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  TNestedWait wait;
  QElapsedTimer clock;
  clock.start();
  TNestedWait::DeliverEvents();  // at least one round
  if (done()) return true;
  // Once the end has come nobody waits with the program: whatever this wait is for, the end comes first.
  const auto givesUp = [&] { return TNestedWait::EndAsked() || clock.elapsed() >= timeoutMs; };
  if (givesUp()) return false;
  // A local loop sleeps between events instead of spinning; the poll timer bounds it.
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  bool finished = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // The loop alone leaves what was posted before the delivery this wait runs in (see DeliverEvents).
    QCoreApplication::sendPostedEvents();
    finished = done();
    if (finished || givesUp()) loop.quit();
  });
  poll.start();
  loop.exec();
  return finished;
}

TFolderEdit::TFolderEdit(QWidget* parent) : QLineEdit(parent) {
  // Text set from outside or typed is the whole; the elided form shown is not.
  connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (m_Showing) return;
    m_Whole = text;
    setToolTip(text);
    ShowFitted();
  });
}

void TFolderEdit::focusInEvent(QFocusEvent* event) {
  m_Editing = true;
  ShowFitted();
  QLineEdit::focusInEvent(event);
}

void TFolderEdit::focusOutEvent(QFocusEvent* event) {
  // The field's own context menu takes the focus for a moment, its commands acting on the whole text; and
  // the field keeps the focus of a window the user leaves for another.
  if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) m_Editing = false;
  // Editing is finished here, on the whole text; only then is the end shown elided.
  QLineEdit::focusOutEvent(event);
  ShowFitted();
}

void TFolderEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  ShowFitted();
}

void TFolderEdit::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  ShowFitted();
}

void TFolderEdit::hideEvent(QHideEvent* event) {
  QLineEdit::hideEvent(event);
  ShowFitted();
}

void TFolderEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ShowFitted();
}

int TFolderEdit::TextRoom() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QMargins margins = textMargins();
  // Qt's line edit keeps 2 pixels on either side of its text, and a pixel for the cursor.
  return area.width() - margins.left() - margins.right() - 2 * 2 - 1;
}

void TFolderEdit::ShowFitted() {
  const bool elide = isVisible() && !m_Editing;
  const QString shown = elide ? fontMetrics().elidedText(m_Whole, Qt::ElideLeft, std::max(TextRoom(), 0)) : m_Whole;
  if (shown == text()) return;
  m_Showing = true;
  setText(shown);
  m_Showing = false;
}

QWidget* CentredCell(QWidget* control) {
  auto* cell = new QWidget(control->parentWidget());
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control, 0, Qt::AlignCenter);
  return cell;
}

QColor ColourOfWindowsValue(uint32_t value) {
  return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

uint32_t WindowsValueOfColour(const QColor& colour) {
  return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}

bool RunModalWindow(QWidget* window, QEventLoop*& loopSlot) {
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  window->raise();
  window->activateWindow();
  const QPointer<QWidget> alive(window);
  TNestedWait wait;
  QEventLoop loop;
  loopSlot = &loop;
  loop.exec(QEventLoop::DialogExec);
  if (alive.isNull()) return false;
  loopSlot = nullptr;
  return true;
}

}  // namespace lumetra8
