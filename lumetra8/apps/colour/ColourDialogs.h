#pragma once
// The object-colour windows' file dialog, input box and the overwrite question, replaceable so tests
// answer them without a screen. GUI thread only.

#include <QString>

#include <functional>
#include <optional>

#include "SharedSource/GuiHelpers.h"

class QWidget;

namespace lumetra8::colour {

struct TOverwriteQuestion;

struct TColourDialogs {
  // Opening may name a file that is not there yet: a new results file or product table is made.
  TFileDialog FileDialog;
  // The text entered; nothing on Cancel.
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt,
                                       const QString& text)>
      InputBox;
  // "ProductID already exists": true to overwrite.
  std::function<bool(QWidget* parent, const TOverwriteQuestion& question)> AskOverwrite;
};

// The dialogs in use; tests replace members and restore them.
TColourDialogs& ColourDialogs();
TColourDialogs DefaultColourDialogs();

}  // namespace lumetra8::colour
