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
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

TSaveExperimentFrm::TSaveExperimentFrm(TAppSession& session) : QDialog(&session), m_session(session) {
  setObjectName(QStringLiteral("SaveExperimentFrm"));
  setWindowTitle(tr("Save Session"));
  setModal(true);

  m_path = new QLineEdit(this);
  m_path->setObjectName(QStringLiteral("PathEdit"));
  m_path->setReadOnly(true);
  m_browse = new QPushButton(QStringLiteral("[...]"), this);
  m_browse->setObjectName(QStringLiteral("BrowseBtn"));
  m_browse->setAutoDefault(false);
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("NameEdit"));
  m_description = new QPlainTextEdit(this);
  m_description->setObjectName(QStringLiteral("DescriptionMemo"));
  m_save = new QPushButton(tr("Save"), this);
  m_save->setObjectName(QStringLiteral("SaveBtn"));
  m_save->setAutoDefault(false);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_cancel->setObjectName(QStringLiteral("CancelBtn"));
  m_cancel->setAutoDefault(false);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(m_path, 1);
  pathRow->addWidget(m_browse);
  auto* form = new QFormLayout;
  form->addRow(tr("Path"), pathRow);
  form->addRow(tr("Name"), m_name);
  form->addRow(tr("Description"), m_description);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_save);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(m_browse, &QPushButton::clicked, this, &TSaveExperimentFrm::ChooseFolder);
  connect(m_save, &QPushButton::clicked, this, &TSaveExperimentFrm::Save);
  connect(m_name, &QLineEdit::returnPressed, this, &TSaveExperimentFrm::Save);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSaveExperimentFrm::Prepare() {
  if (parentWidget() != nullptr && parentWidget()->window() != nullptr) {
    const QRect owner = parentWidget()->window()->geometry();
    move(owner.center() - rect().center());
  }
  m_path->setText(QString::fromStdString(m_session.ExperimentFolder()));
  m_name->setText(QString::fromStdString(m_session.ExperimentName()));
  m_description->setPlainText(QString::fromStdString(m_session.Description()));
}

void TSaveExperimentFrm::ChooseFolder() {
  QFileDialog dialog(this, tr("Experiment folder"), m_path->text());
  dialog.setObjectName(QStringLiteral("SaveFolderDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  m_path->setText(QString::fromStdString(NormalisedFolder(dialog.selectedFiles().first().toStdString())));
}

void TSaveExperimentFrm::Save() {
  const std::string name = m_name->text().toStdString();
  // A name that would point outside the folder is refused before anything changes.
  if (const auto error = ExperimentNameError(name)) {
    ShowUserMessage(*error);
    return;
  }
  m_session.SetExperimentName(name);
  // The description is one line in the file: the lines are joined as they stand.
  m_session.SetDescription(m_description->toPlainText().remove(QLatin1Char('\n')).toStdString());
  m_session.SetExperimentFolder(m_path->text().toStdString());
  if (m_session.SaveExperimentAs()) accept();
}

}  // namespace lumetra8
