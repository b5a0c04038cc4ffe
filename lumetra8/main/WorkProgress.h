#pragma once
// A note over a window while long work runs: what is being done now, a moving bar and the busy cursor.
// It is modal to its window, so nothing there is pressed while the work runs, but the event loop keeps
// turning. The user cannot close it; its owner ends it when the work is done.
//
// GUI thread only.

#include <QDialog>

#include <optional>

#include "SharedSource/BusyWait.h"

class QLabel;
class QProgressBar;

namespace lumetra8 {

class TWorkProgress : public QDialog {
  Q_OBJECT

 public:
  explicit TWorkProgress(QWidget* parent);
  ~TWorkProgress() override;

  // Shows the note with `text` (or changes its text when it is shown) and paints it at once, so that
  // the text is seen even when the GUI thread is held right after.
  void Show(const QString& text);
  // Hides the note and gives the cursor back.
  void End();
  bool Working() const { return m_Wait.has_value(); }
  QString Text() const;

 private:
  QLabel* m_Text = nullptr;
  QProgressBar* m_Bar = nullptr;
  std::optional<TBusyWait> m_Wait;
};

}  // namespace lumetra8
