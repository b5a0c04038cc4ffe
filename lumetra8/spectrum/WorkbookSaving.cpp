#include "spectrum/WorkbookSaving.h"

#include <QMessageBox>

#include <functional>
#include <optional>

#include "SharedSource/DebugLog.h"
#include "files/excel/ExcelAutomation.h"
#include "files/excel/ExcelShared.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NestedWait.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {
namespace {

namespace xl = platform::excel;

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
  QMessageBox box(QMessageBox::Critical, QObject::tr("Save workbook"),
                  QObject::tr("The workbook could not be saved as \"%1\":\n%2")
                      .arg(QString::fromStdString(file.string()), QString::fromStdString(e.what())),
                  QMessageBox::Ok, parent);
  box.setObjectName("WorkbookSaveError");
  box.exec();
}

// The name to propose after `refused`: the first free one after it in its folder (a name no file and
// no other open workbook has), or `refused` itself when every name there is taken.
std::filesystem::path FreeNameAfter(const std::filesystem::path& refused, const std::optional<xl::Workbook>& book,
                                    const xl::Application& host) {
  try {
    return FreeWorkbookName(host, WorkbookFreeName(refused.parent_path(), refused.stem().string(), true), book);
  } catch (const xl::ExcelError&) {
    return refused;
  }
}

// Asks for a name until the workbook is written under one or the user cancels. A save the chosen name
// does not allow (a namesake open in the host, a folder that cannot be written) is said, and the user
// is asked again with a free name after it proposed: a workbook the user chose to save is never dropped
// by a refusal. Once nobody answers (`nobodyAnswers`: the program's end) nothing more is asked. The file
// written; empty when cancelled or when nobody answers any more.
std::filesystem::path SaveUnderAskedName(QWidget* parent, const std::optional<xl::Workbook>& book,
                                         const xl::Application& host, std::filesystem::path proposed,
                                         const std::function<void(const std::filesystem::path&)>& save,
                                         const std::function<bool()>& nobodyAnswers) {
  for (;;) {
    const std::filesystem::path file = AskWorkbookName(parent, proposed);
    if (file.empty()) return {};
    try {
      save(file);
      return file;
    } catch (const std::exception& e) {
      WriteDebugLog(std::string(" - Workbook not saved: ") + e.what());
      if (nobodyAnswers()) return {};
      ShowSaveError(parent, file, e);
      // Without its workbook (closed meanwhile) no other name would help.
      if (nobodyAnswers() || !book || !book->IsOpen()) return {};
      proposed = FreeNameAfter(file, book, host);
    }
  }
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
  const std::filesystem::path file = SaveUnderAskedName(
      parent, automation.Workbook(), automation.ExcelHost(), automation.ProposedFileName(),
      [&automation](const std::filesystem::path& chosen) { automation.SaveWorkbookAs(chosen); },
      [] { return TNestedWait::EndAsked(); });
  automation.Finish();
  if (file.empty()) return false;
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
        file = SaveUnderAskedName(
            parent, book, host, ProposedWorkbookFileName(book, host, dataFolder),
            [&book](const std::filesystem::path& chosen) { book.SaveAs(chosen, xl::xlNoChange); }, nobodyAnswers);
    }
    // A No or a Cancel that came from taking the question away is nobody's answer.
    if (file.empty() && nobodyAnswers()) KeepUnasked(book, host, dataFolder);
  }
}

}  // namespace lumetra8
