#pragma once
// The program's one question before files it is about to write are replaced. GUI thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace lumetra8 {

// Whether the files may be written: true when none of `files` is taken (a file, a folder or a link, a
// broken one too) or the user answers Yes to one question about those that are: the one file in Qt's own
// words, as the save dialogs ask, or the names of several (the first ten, and how many more); No is the
// default. For a command that writes files under names made from the one chosen (one file for each
// spectrometer, one for each measurement), which the save dialog cannot ask about.
bool AskReplaceFiles(QWidget* parent, const QString& title, const QStringList& files);

}  // namespace lumetra8
