#pragma once
// The two script forms: the modal plain-text editor of a script (with its language and a status bar
// of caret position and "Modified"), and the modal box that shows a script error or any text.

#include <QDialog>
#include <QFont>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "history/AwScriptControl.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumetra8 {

class TawScriptEditor;

class TawScriptEditorForm : public QDialog {
  Q_OBJECT

 public:
  TawScriptEditorForm(TawScriptEditor& owner, QWidget* parent);

  QPlainTextEdit* Memo() const { return m_Memo; }
  QLineEdit* LanguageEdit() const { return m_Language; }
  // Status panel texts: caret position, "Modified".
  QString PositionText() const;
  QString ModifiedText() const;
  void UpdatePosition();

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The text and language as edited, into the owner's Code and Language.
  void HandBack();

  TawScriptEditor& m_Owner;
  QPlainTextEdit* m_Memo = nullptr;
  QLineEdit* m_Language = nullptr;
  QLabel* m_Position = nullptr;
  QLabel* m_Modified = nullptr;
  bool m_Changed = false;
  bool m_Asking = false;
};

class TawScriptEditor {
 public:
  QString Caption = QStringLiteral("Script Editor");
  std::vector<std::string> Code;
  std::string Language;
  QFont EditorFont{QStringLiteral("Courier New"), 8};
  int Width = 0, Height = 0;
  std::function<void()> OnChange;

  // The editor closed with changes once the end was asked for, when nobody was there to say whether
  // to save them: Code and Language hold them, and nothing is to be replaced with them.
  static constexpr int kKept = 2;

  // Opens the editor modally: Accepted when the user saved the changes, kKept, else Rejected.
  int ShowEditor(QWidget* parent);
  bool IsOpen() const { return m_Open; }

 private:
  bool m_Open = false;
};

class TawScriptErrorForm : public QDialog {
  Q_OBJECT

 public:
  TawScriptErrorForm(const QString& text, bool isError, const QFont& errorFont, QWidget* parent);
  QPlainTextEdit* TextEdit() const { return m_Text; }

 private:
  QPlainTextEdit* m_Text = nullptr;
};

class TawScriptErrorDlg {
 public:
  QString Caption = QStringLiteral("Script Error");
  QFont ErrorFont{QStringLiteral("Courier New"), 8};
  int Width = 600, Height = 200;

  void ShowScriptError(QWidget* parent, const TawScriptError& error);
  void ShowErrorText(QWidget* parent, const QString& text, bool isError);
};

}  // namespace lumetra8
