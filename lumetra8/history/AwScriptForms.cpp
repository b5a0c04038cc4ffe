#include "history/AwScriptForms.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>

#include "SharedSource/NestedWait.h"

namespace lumetra8 {

TawScriptEditorForm::TawScriptEditorForm(TawScriptEditor& owner, QWidget* parent) : QDialog(parent), m_Owner(owner) {
  setObjectName("TawScriptEditorForm");
  setWindowTitle(owner.Caption);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Language:"), this));
  m_Language = new QLineEdit(this);
  m_Language->setObjectName("LanguageEdit");
  m_Language->setToolTip(tr("Language the script is written in"));
  top->addWidget(m_Language, 1);
  layout->addLayout(top);
  m_Memo = new QPlainTextEdit(this);
  m_Memo->setObjectName("Memo");
  m_Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_Memo->setFont(owner.EditorFont);
  // Tab stops of 16 dialog units: four average characters.
  m_Memo->setTabStopDistance(4 * QFontMetrics(owner.EditorFont).averageCharWidth());
  layout->addWidget(m_Memo, 1);
  auto* status = new QStatusBar(this);
  status->setObjectName("ScriptStatusBar");
  status->setSizeGripEnabled(false);
  m_Position = new QLabel(this);
  m_Position->setObjectName("PositionPanel");
  m_Position->setAlignment(Qt::AlignCenter);
  m_Position->setMinimumWidth(90);
  m_Modified = new QLabel(this);
  m_Modified->setObjectName("ModifiedPanel");
  m_Modified->setMinimumWidth(75);
  status->addWidget(m_Position);
  status->addWidget(m_Modified);
  status->addWidget(new QLabel(this), 1);
  layout->addWidget(status);
  auto* selectAll = new QAction(tr("Select &All"), this);
  selectAll->setShortcut(QKeySequence::SelectAll);
  connect(selectAll, &QAction::triggered, this, [this] {
    m_Memo->selectAll();
    UpdatePosition();
  });
  addAction(selectAll);

  m_Language->setText(QString::fromStdString(owner.Language));
  QString text;
  for (size_t i = 0; i < owner.Code.size(); ++i) text += (i ? "\n" : "") + QString::fromStdString(owner.Code[i]);
  m_Memo->setPlainText(text);
  m_Memo->moveCursor(QTextCursor::Start);
  UpdatePosition();
  m_Modified->clear();
  connect(m_Memo, &QPlainTextEdit::cursorPositionChanged, this, [this] { UpdatePosition(); });
  const auto changed = [this] {
    m_Changed = true;
    m_Modified->setText(tr("Modified"));
  };
  connect(m_Memo, &QPlainTextEdit::textChanged, this, changed);
  connect(m_Language, &QLineEdit::textEdited, this, changed);
  if (owner.Width > 0 && owner.Height > 0)
    resize(owner.Width, owner.Height);
  else
    resize(560, 420);
  setResult(QDialog::Rejected);
}

QString TawScriptEditorForm::PositionText() const { return m_Position->text(); }
QString TawScriptEditorForm::ModifiedText() const { return m_Modified->text(); }

void TawScriptEditorForm::UpdatePosition() {
  const QTextCursor cursor = m_Memo->textCursor();
  const int line = cursor.blockNumber();
  const int column = cursor.position() - cursor.block().position();
  m_Position->setText(tr("Ln %1, Char %2").arg(line + 1).arg(column + 1));
}

void TawScriptEditorForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TawScriptEditorForm::done(int result) {
  if (m_Asking) return;
  if (!m_Changed) {
    QDialog::done(QDialog::Rejected);
    return;
  }
  if (TNestedWait::EndAsked()) {
    // Nobody is there to say whether the script is to be replaced: it stays, and the changes go back to
    // the owner to be kept elsewhere.
    HandBack();
    QDialog::done(TawScriptEditor::kKept);
    return;
  }
  m_Asking = true;
  QPointer<TawScriptEditorForm> self(this);
  const auto answer = QMessageBox::question(this, windowTitle(), tr("Save changes?"),
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (!self) return;
  m_Asking = false;
  (void)result;
  if (answer == QMessageBox::Cancel) return;  // stays open
  if (answer == QMessageBox::Yes) {
    HandBack();
    if (m_Owner.OnChange) m_Owner.OnChange();
    QDialog::done(QDialog::Accepted);
    return;
  }
  QDialog::done(QDialog::Rejected);
}

void TawScriptEditorForm::HandBack() {
  std::vector<std::string> lines;
  for (const QString& line : m_Memo->toPlainText().split('\n')) lines.push_back(line.toStdString());
  m_Owner.Code = std::move(lines);
  m_Owner.Language = m_Language->text().toStdString();
}

int TawScriptEditor::ShowEditor(QWidget* parent) {
  TawScriptEditorForm form(*this, parent);
  m_Open = true;
  const int result = form.exec();
  m_Open = false;
  return result;
}

TawScriptErrorForm::TawScriptErrorForm(const QString& text, bool isError, const QFont& errorFont, QWidget* parent)
    : QDialog(parent) {
  setObjectName("TawScriptErrorForm");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* errorImage = new QLabel(this);
  errorImage->setObjectName("ErrorImage");
  errorImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
  auto* infoImage = new QLabel(this);
  infoImage->setObjectName("InfoImage");
  infoImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  errorImage->setVisible(isError);
  infoImage->setVisible(!isError);
  left->addWidget(errorImage);
  left->addWidget(infoImage);
  left->addStretch(1);
  row->addLayout(left);
  m_Text = new QPlainTextEdit(this);
  m_Text->setObjectName("TextEdit");
  m_Text->setReadOnly(true);
  m_Text->setFont(errorFont);
  m_Text->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_Text->setPlainText(QString(text).replace("\r\n", "\n"));
  row->addWidget(m_Text, 1);
  layout->addLayout(row, 1);
  auto* ok = new QPushButton(tr("&OK"), this);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(ok);
  bottom->addStretch(1);  // keeps the button centred when the box is resized
  layout->addLayout(bottom);
}

void TawScriptErrorDlg::ShowScriptError(QWidget* parent, const TawScriptError& error) {
  ShowErrorText(parent, QString::fromStdString(FormatScriptError(error)), true);
}

void TawScriptErrorDlg::ShowErrorText(QWidget* parent, const QString& text, bool isError) {
  TawScriptErrorForm form(text, isError, ErrorFont, parent);
  form.setWindowTitle(Caption);
  form.resize(Width, Height);
  form.exec();
}

}  // namespace lumetra8
