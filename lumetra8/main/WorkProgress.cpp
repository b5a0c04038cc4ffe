/*
 * Drives a modal note whose visible time is tied to an optional busy wait. Show creates the wait
 * on its first call and End destroys it, so whether the wait exists is also the answer to Working.
 */
#include "main/WorkProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace lumetra8 {

TWorkProgress::TWorkProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("WorkProgress"));
  setWindowModality(Qt::WindowModal);
  if (parent != nullptr) setWindowTitle(parent->windowTitle());
  auto* layout = new QVBoxLayout(this);
  m_Text = new QLabel(this);
  m_Text->setObjectName(QStringLiteral("WorkText"));
  m_Text->setMinimumWidth(360);
  m_Text->setWordWrap(true);
  m_Bar = new QProgressBar(this);
  m_Bar->setObjectName(QStringLiteral("WorkBar"));
  // No end is known: the bar moves to show that the work goes on.
  m_Bar->setRange(0, 0);
  layout->addWidget(m_Text);
  layout->addWidget(m_Bar);
}

// The wait points to this dialog, so it is released while the dialog still exists.
TWorkProgress::~TWorkProgress() { End(); }

void TWorkProgress::Show(const QString& text) {
  m_Text->setText(text);
  // While a wait is held, a further call changes only the text and does not start a second one.
  if (!m_Wait) m_Wait.emplace(TBusyWaitParts{.Off = {}, .Word = this, .Window = this, .Cursor = Qt::BusyCursor});
  repaint();
}

// Resetting an empty optional does nothing, so End may be called without Show or twice.
void TWorkProgress::End() { m_Wait.reset(); }

QString TWorkProgress::Text() const { return m_Text->text(); }

}  // namespace lumetra8
