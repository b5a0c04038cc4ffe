#pragma once
// Answers to the open dialog of native spectrum files, for the windows that own one.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <functional>

#include "GuiTestSupport.h"
#include "spectrum/OpenDialog.h"

namespace lumetra8::test {

// Answers the next open dialog by selecting the lines of its file list and pressing Open (no lines:
// Cancel). `allDevices` lists the files of every spectrometer first; `beforeOpen` runs just before Open.
inline void ChooseInOpenDialog(const QStringList& lines, bool allDevices = false,
                               std::function<void()> beforeOpen = {}) {
  AnswerNextModal<TNOROpenForm>([lines, allDevices, beforeOpen](TNOROpenForm* dialog) {
    if (allDevices) dialog->findChild<QPushButton*>("Button2")->click();
    auto* list = dialog->findChild<QListWidget*>("Filtered");
    list->clearSelection();
    for (const QString& line : lines) {
      const auto found = list->findItems(line, Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << line.toStdString();
      found.first()->setSelected(true);
      list->setCurrentItem(found.first(), QItemSelectionModel::Select);
    }
    if (beforeOpen) beforeOpen();
    dialog->findChild<QPushButton*>(lines.isEmpty() ? "CancelButton" : "OpenButton")->click();
  });
}

}  // namespace lumetra8::test
