/*
 * Builds a modal dialog whose boxes are filled from the session, edited by the user and handed
 * back to the session in one call. The boxes hold the only copy of what is typed: the folder
 * dialog writes to the path box alone, so leaving with Cancel changes nothing in the session.
 * Prepare has to run before the dialog is shown, since the constructor leaves the boxes empty.
 */
#include "main/SaveExperimentFrm.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/AppSession.h"
#include "main/ExperimentFile.h"

namespace lumetra8 {

TSaveExperimentFrm::TSaveExperimentFrm(TAppSession& session) : QDialog(&session), m_Session(session) {
  setObjectName(QStringLiteral("SaveExperimentFrm"));
  setWindowTitle(tr("Save Session"));
  setModal(true);

  m_Path = new QLineEdit(this);
  m_Path->setObjectName(QStringLiteral("PathEdit"));
  // Read-only, so the path changes only through Prepare and ChooseFolder and is not typed by hand.
  m_Path->setReadOnly(true);
  m_Browse = new QPushButton(QStringLiteral("[...]"), this);
  m_Browse->setObjectName(QStringLiteral("BrowseBtn"));
  // Auto-default is off on all three buttons: QDialog would otherwise also click one of them when
  // Enter is pressed in the name box, on top of the Save that returnPressed starts.
  m_Browse->setAutoDefault(false);
  m_Name = new QLineEdit(this);
  m_Name->setObjectName(QStringLiteral("NameEdit"));
  m_Description = new QPlainTextEdit(this);
  m_Description->setObjectName(QStringLiteral("DescriptionMemo"));
  m_Save = new QPushButton(tr("Save"), this);
  m_Save->setObjectName(QStringLiteral("SaveBtn"));
  m_Save->setAutoDefault(false);
  m_Cancel = new QPushButton(tr("Cancel"), this);
  m_Cancel->setObjectName(QStringLiteral("CancelBtn"));
  m_Cancel->setAutoDefault(false);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_Path, 1);
  pathRow->addWidget(m_Browse);
  auto* form = new QFormLayout;
  form->addRow(tr("Path"), pathRow);
  form->addRow(tr("Name"), m_Name);
  form->addRow(tr("Description"), m_Description);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_Save);
  buttons->addWidget(m_Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(m_Browse, &QPushButton::clicked, this, &TSaveExperimentFrm::ChooseFolder);
  connect(m_Save, &QPushButton::clicked, this, &TSaveExperimentFrm::Save);
  connect(m_Name, &QLineEdit::returnPressed, this, &TSaveExperimentFrm::Save);
  connect(m_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSaveExperimentFrm::Prepare() {
  if (parentWidget() != nullptr && parentWidget()->window() != nullptr) {
    const QRect owner = parentWidget()->window()->geometry();
    // Centres the dialog on its owner's window: with the owner's centre at (800, 500) and the
    // dialog's own centre at (200, 150), the top left corner goes to (600, 350).
    move(owner.center() - rect().center());
  }
  m_Path->setText(QString::fromStdString(m_Session.ExperimentFolder()));
  m_Name->setText(QString::fromStdString(m_Session.ExperimentName()));
  m_Description->setPlainText(QString::fromStdString(m_Session.Description()));
}

void TSaveExperimentFrm::ChooseFolder() {
  QFileDialog dialog(this, tr("Experiment folder"), m_Path->text());
  dialog.setObjectName(QStringLiteral("SaveFolderDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // A cancelled folder dialog leaves the path box as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  m_Path->setText(QString::fromStdString(NormalisedFolder(dialog.selectedFiles().first().toStdString())));
}

void TSaveExperimentFrm::Save() {
  // The description is one line in the file: the lines are joined as they stand. The experiment takes
  // the name, folder and description only once it was written (a name that would point outside the
  // folder is refused before anything changes); otherwise the dialog stays open with what was typed.
  const std::string description = m_Description->toPlainText().remove(QLatin1Char('\n')).toStdString();
  if (m_Session.SaveExperimentAs(m_Name->text().toStdString(), m_Path->text().toStdString(), description)) accept();
}

}  // namespace lumetra8
