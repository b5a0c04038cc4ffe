#pragma once
// Helpers that show or measure something on screen. GUI thread only.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

class QEventLoop;
class QMimeData;
class QWidget;

namespace lumetra8 {

// A widget with the object name tests and stored settings find it by.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// What a file dialog opens or saves: open an existing file, open a file that may be made new, save,
// or open several existing files.
enum class TFileDialogMode { OpenExisting, OpenOrNew, Save, OpenSeveral };

// Runs a modal file dialog and returns the chosen file, empty on Cancel. The dialog lives on the heap:
// a window closed while it runs frees it with itself, and the caller gets an empty answer instead of a
// stack object freed twice. Saving asks before overwriting unless `confirmOverwrite` is false; a
// name typed without an extension, or with one the chosen filter does not list (a dot of a date or
// of "2.5ms"), gets `defaultSuffix` (without the dot), when given, whatever the program's current folder
// holds (a name of a folder in the dialog's folder opens that folder, and the filter stays). The
// dialog shows `selectedFilter` (one of `filter`'s) first, when given. A saved name that does not end in
// `requiredExtension` (without the dot), when given, gets it. Either extension is added before the
// overwrite question, which is thus asked about the file that will be written.
QString RunFileDialog(QWidget* parent, TFileDialogMode mode, const QString& title, const QString& folder,
                      const QString& filter, const QString& fileName = {}, bool confirmOverwrite = true,
                      const QString& defaultSuffix = {}, const QString& selectedFilter = {},
                      const QString& requiredExtension = {});

// The same for several existing files; an empty list on Cancel or when the parent went meanwhile.
QStringList RunOpenFilesDialog(QWidget* parent, const QString& title, const QString& folder, const QString& filter);

// What a window asks a file dialog for. Filters are in Qt's form: "Text files (*.txt *.TXT)".
struct TFileDialogRequest {
  TFileDialogMode Mode = TFileDialogMode::OpenExisting;
  QString Title{};
  QString Folder{};
  QString Filter{};
  QString SelectedFilter{};  // the filter shown first; the first when empty
  QString FileName{};        // proposed; may be empty
  // Without the dot. A saved name typed without an extension, or with one the chosen filter does not
  // list, gets it; with `ExtensionRequired`, a saved name that does not end in it gets it. Either way
  // the open dialog's filter finds the file.
  QString Extension{};
  bool ExtensionRequired = false;
  bool ConfirmOverwrite = true;
};

// The file dialog a window asks through: the chosen files in selection order (one at most unless
// several are asked for), empty when cancelled. Tests replace a window's dialog with their own answer.
using TFileDialog = std::function<QStringList(QWidget* parent, const TFileDialogRequest& request)>;

// The real dialogs: RunFileDialog, or RunOpenFilesDialog for several files.
QStringList StandardFileDialog(QWidget* parent, const TFileDialogRequest& request);

// The one file `dialog` answers, empty when cancelled; a saved name gets a required extension here too
// (the standard dialog has added it already, before asking about replacing the file). Saving over a
// name that is taken asks the program's one question about replacing it, unless the request says not to
// (the caller asks about the files it writes itself) or the standard dialog has asked already: whatever
// dialog answered, no file is replaced unasked. No asks for the name again.
QString AskFileName(const TFileDialog& dialog, QWidget* parent, const TFileDialogRequest& request);

// A modal warning with Yes and No, on the heap like the file dialog; true only for Yes.
bool AskYesNo(QWidget* parent, const QString& title, const QString& text);

// A modal information box with OK, on the heap like the file dialog.
void ShowInformation(QWidget* parent, const QString& title, const QString& text);

// A dialog of the program's own for one modal run, made on the heap like the dialogs above: a parent
// freed while it runs takes the dialog with it, and Exec() then answers Rejected; otherwise it is
// freed at the end of the scope. Read its fields only after an Accepted answer.
template <class D>
class THeapDialog {
 public:
  template <class... Args>
  explicit THeapDialog(Args&&... args) : m_Dialog(new D(std::forward<Args>(args)...)) {}
  ~THeapDialog() { delete m_Dialog.data(); }
  THeapDialog(const THeapDialog&) = delete;
  THeapDialog& operator=(const THeapDialog&) = delete;
  D* operator->() const { return m_Dialog.data(); }
  D& operator*() const { return *m_Dialog; }
  explicit operator bool() const { return !m_Dialog.isNull(); }
  int Exec() {
    const int answer = m_Dialog->exec();
    return m_Dialog ? answer : int(QDialog::Rejected);
  }

 private:
  QPointer<D> m_Dialog;
};

// A modal input dialog with OK and Cancel and an empty input. OK stores the entered text into the
// 130-byte comment field (Windows-1252, "?" for what it cannot hold, zero-padded) and answers true;
// otherwise the field is zero-filled and the answer is false.
bool EditCommentDialog(const QString& caption, const QString& instruction, std::span<char, 130> comment,
                       QWidget* parent = nullptr);

// The local files among what was dragged and dropped; addresses of other kinds are left out.
QStringList LocalFilesOf(const QMimeData& dropped);

// The width in pixels of `text` drawn with `font`.
int TextWidthForFont(const QString& text, const QFont& font);

// Hands a file name or web address to the desktop's opener, xdg-open, without a shell; an existing
// file is opened as a file, anything else as an address. False when xdg-open cannot be started, and the
// user is told (that it is missing and which package provides it, when it is); when it ends with a
// failure later (no program for the file, no browser), the user is told, with its exit status.
bool OpenDocument(const QString& target);

// Keeps the application's events flowing for `milliseconds` (at least one round). Bounded: it always
// returns after the time has passed, and at once once the end has come (TNestedWait::EndAsked). Like
// every wait here, a nested wait (TNestedWait): what goes away meanwhile is freed only after it has
// returned.
void WaitProcessingMessages(int milliseconds);
// A colour as files and devices keep it (the Windows value: red in the lowest byte, then green, blue)
// and back; the highest byte is dropped.
QColor ColourOfWindowsValue(uint32_t value);
uint32_t WindowsValueOfColour(const QColor& colour);

// Keeps events flowing until `done` answers true, `timeoutMs` has passed or the end has come
// (TNestedWait::EndAsked: whatever is waited for, nobody waits with the program any more); answers
// `done`'s last answer.
bool WaitProcessingMessagesUntil(const std::function<bool()>& done, int timeoutMs);

// Shows the window application-modal and runs a loop until the window quits the loop it finds in
// `loopSlot` (when it closes). False when the window was freed meanwhile: its owner closed it.
bool RunModalWindow(QWidget* window, QEventLoop*& loopSlot);

// A field that shows a folder and takes a typed one. A folder too long for the field is shown, while the
// field is on screen and not being edited, by its end with the start elided ("…/Documents/spectra/");
// the whole folder is in the tooltip, and in the field again as soon as the user edits it.
class TFolderEdit : public QLineEdit {
 public:
  explicit TFolderEdit(QWidget* parent = nullptr);
  // The whole text, shown elided or not: the folder set, or what the user typed.
  QString Whole() const { return m_Whole; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Shows the whole text, or its end elided when it does not fit and the user is not editing.
  void ShowFitted();
  int TextRoom() const;

  QString m_Whole;
  bool m_Editing = false;
  bool m_Showing = false;
};

// A table cell for a control without text (a check box): the control centred in a widget of its own,
// which goes into the cell in its place.
QWidget* CentredCell(QWidget* control);

}  // namespace lumetra8
