#include "main/WorkProgress.h"

#include <QApplication>
#include <QCloseEvent>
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

TWorkProgress::~TWorkProgress() { End(); }

void TWorkProgress::Show(const QString& text) {
  m_Text->setText(text);
  if (!m_Working) {
    m_Working = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    show();
  }
  repaint();
}

void TWorkProgress::End() {
  if (!m_Working) return;
  m_Working = false;
  hide();
  QApplication::restoreOverrideCursor();
}

QString TWorkProgress::Text() const { return m_Text->text(); }

void TWorkProgress::closeEvent(QCloseEvent* event) {
  if (m_Working)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

}  // namespace lumetra8
