#pragma once
// The object-colour windows' file dialogs, input boxes and the overwrite question, replaceable so tests
// answer them without a screen. GUI thread only.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace lumetra8::colour {

struct TOverwriteQuestion;

struct TColourFileRequest {
  QString Title;
  QString Folder;
  QString Filter;    // Qt form: "Color of Object Output File (*.txt)"
  QString FileName;  // proposed; may be empty
};

struct TColourDialogs {
  // The chosen file; empty when cancelled.
  std::function<QString(QWidget* parent, const TColourFileRequest& request)> OpenFileName;
  std::function<QString(QWidget* parent, const TColourFileRequest& request)> SaveFileName;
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
