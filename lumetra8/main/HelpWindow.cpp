/*
 * Shows one HTML guide in a text browser that does not follow links by itself. A click comes to
 * FollowLink, which compares the link with m_Guide and either scrolls the page or hands the
 * address to OpenDocument.
 */
#include "main/HelpWindow.h"

#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "SharedSource/GuiHelpers.h"
#include "SharedSource/UserMessages.h"

namespace lumetra8 {

THelpWindow::THelpWindow(const std::filesystem::path& guide, QWidget* parent)
    : QWidget(parent, Qt::Window), m_Guide(QUrl::fromLocalFile(QString::fromStdString(guide.string()))) {
  setObjectName(QStringLiteral("HelpWindow"));
  // Closing frees the window, so it must be created with new, and a plain pointer to it is invalid
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_Browser = Named(new QTextBrowser, "HelpBrowser");
  // Every link comes here first: only the guide's own places are shown in this window.
  m_Browser->setOpenLinks(false);
  connect(m_Browser, &QTextBrowser::anchorClicked, this, &THelpWindow::FollowLink);
  layout->addWidget(m_Browser);
  m_Browser->setSource(m_Guide);
  const QString title = m_Browser->documentTitle();
  setWindowTitle(title.isEmpty() ? tr("Lumetra 8 Help") : title);
  resize(900, 760);
}

void THelpWindow::FollowLink(const QUrl& link) {
  // A bare "#scan" becomes the guide's own address plus that fragment, so it equals m_Guide once
  // the fragment is removed.
  const QUrl target = m_Guide.resolved(link);
  if (target.adjusted(QUrl::RemoveFragment) == m_Guide) {
    if (target.hasFragment())
      m_Browser->scrollToAnchor(target.fragment());
    else
      m_Browser->verticalScrollBar()->setValue(0);
    return;
  }
  const QString opened = target.isLocalFile() ? target.toLocalFile() : target.toString();
  OpenDocument(opened);
}

}  // namespace lumetra8
