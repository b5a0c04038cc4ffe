#include "spectrum/WorkbookSaving.h"

#include <QMessageBox>

#include "SharedSource/DebugLog.h"
#include "files/excel/ExcelAutomation.h"
#include "files/excel/ExcelShared.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

// Empty when the user cancelled.
std::filesystem::path AskWorkbookName(QWidget* parent, const std::filesystem::path& proposed) {
  const QString file = AskFileName(StandardFileDialog, parent,
                                   {.Mode = TFileDialogMode::Save,
                                    .Title = QObject::tr("Save workbook as"),
                                    .Folder = QString::fromStdString(proposed.parent_path().string()),
                                    .Filter = "Excel Workbook (*.xlsx)",
                                    .FileName = QString::fromStdString(proposed.filename().string()),
                                    // Workbooks are written as .xlsx only. The dialog adds it before it asks
                                    // about replacing a file, so that the question names the file written.
                                    .Extension = "xlsx",
                                    .ExtensionRequired = true});
  if (file.isEmpty()) return {};
  return file.toStdString();
}

void ShowSaveError(QWidget* parent, const std::filesystem::path& file, const std::exception& e) {
  WriteDebugLog(std::string(" - Workbook not saved: ") + e.what());
  QMessageBox box(QMessageBox::Critical, QObject::tr("Save workbook"),
                  QObject::tr("The workbook could not be saved as \"%1\":\n%2")
                      .arg(QString::fromStdString(file.string()), QString::fromStdString(e.what())),
                  QMessageBox::Ok, parent);
  box.setObjectName("WorkbookSaveError");
  box.exec();
}

// Nobody to ask: the workbook goes to its free name in the data folder (FreeNameFor), never over a file.
void KeepUnasked(const platform::excel::Workbook& book, const platform::excel::Application& host,
                 const std::filesystem::path& dataFolder) {
  const std::string name = book.Name();  // the written workbook takes its file's name
  try {
    const std::filesystem::path file = SaveAsFreeWorkbookName(book, host, FreeNameFor(book, dataFolder));
    WriteDebugLog("Workbook \"" + name + "\" nobody saved: written to " + file.string());
  } catch (const std::exception& e) {
    WriteDebugLog(" - Workbook not saved: " + std::string(e.what()));
  }
}

// An existing workbook that opening could not keep whole: said before a new name is proposed for it.
void TellWhatIsNotKept(const TExcelAutomation& automation) {
  const std::string why = WhatWasNotKept(automation.OpenReport());
  if (why.empty() || !automation.Workbook()) return;
  ShowUserMessage(NotWrittenBackNote(automation.Workbook()->FullName(), why));
}

}  // namespace

bool FinishWorkbook(TExcelAutomation& automation, QWidget* parent) {
  TellWhatIsNotKept(automation);
  const std::filesystem::path file = AskWorkbookName(parent, automation.ProposedFileName());
  if (file.empty()) {
    automation.Finish();
    return false;
  }
  try {
    automation.SaveWorkbookAs(file);
  } catch (const std::exception& e) {
    ShowSaveError(parent, file, e);
    automation.Finish();
    return false;
  }
  automation.Finish();
  QMessageBox ask(QMessageBox::Question, QObject::tr("Workbook saved"),
                  QObject::tr("Open \"%1\" now?").arg(QString::fromStdString(file.string()).toHtmlEscaped()),
                  QMessageBox::Yes | QMessageBox::No, parent);
  ask.setObjectName("OpenWorkbookQuestion");
  ask.setTextFormat(Qt::PlainText);
  // Without a program for workbooks (xdg-open) the user is told, as Help tells of the guide.
  if (ask.exec() == QMessageBox::Yes) OpenDocument(QString::fromStdString(file.string()));
  return true;
}

void OfferUnsavedWorkbooks(QWidget* parent, const std::filesystem::path& dataFolder, platform::excel::Application& host,
                           const std::function<bool()>& unasked) {
  const auto nobodyAnswers = [&unasked] { return unasked && unasked(); };
  for (const platform::excel::Workbook& book : host.UnsavedWorkbooks()) {
    if (!book.IsOpen()) continue;
    std::filesystem::path file;
    if (!nobodyAnswers()) {
      QMessageBox ask(
          QMessageBox::Question, QObject::tr("Unsaved workbook"),
          QObject::tr("The workbook \"%1\" has not been saved. Save it now?").arg(QString::fromStdString(book.Name())),
          QMessageBox::Yes | QMessageBox::No, parent);
      ask.setObjectName("UnsavedWorkbookQuestion");
      ask.setTextFormat(Qt::PlainText);
      if (ask.exec() == QMessageBox::Yes)
        file = AskWorkbookName(parent, ProposedWorkbookFileName(book, host, dataFolder));
    }
    // A No or a Cancel that came from taking the question away is nobody's answer.
    if (file.empty() && nobodyAnswers()) {
      KeepUnasked(book, host, dataFolder);
      continue;
    }
    if (file.empty()) continue;
    try {
      book.SaveAs(file, platform::excel::xlNoChange);
    } catch (const std::exception& e) {
      ShowSaveError(parent, file, e);
    }
  }
}

}  // namespace lumetra8
