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
  m_text = new QLabel(this);
  m_text->setObjectName(QStringLiteral("WorkText"));
  m_text->setMinimumWidth(360);
  m_text->setWordWrap(true);
  m_bar = new QProgressBar(this);
  m_bar->setObjectName(QStringLiteral("WorkBar"));
  // No end is known: the bar moves to show that the work goes on.
  m_bar->setRange(0, 0);
  layout->addWidget(m_text);
  layout->addWidget(m_bar);
}

TWorkProgress::~TWorkProgress() { End(); }

void TWorkProgress::Show(const QString& text) {
  m_text->setText(text);
  if (!m_working) {
    m_working = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    show();
  }
  repaint();
}

void TWorkProgress::End() {
  if (!m_working) return;
  m_working = false;
  hide();
  QApplication::restoreOverrideCursor();
}

QString TWorkProgress::Text() const { return m_text->text(); }

void TWorkProgress::closeEvent(QCloseEvent* event) {
  if (m_working)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

}  // namespace lumetra8
