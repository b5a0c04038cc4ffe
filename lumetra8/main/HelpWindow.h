#pragma once
// The user guide in a window of the program's own: Qt's text browser reads the guide's HTML, so Help
// needs no web browser. Places inside the guide are shown here; a link that leaves the guide goes to the
// desktop's opener (OpenDocument), which says when it fails. GUI thread only.

#include <QUrl>
#include <QWidget>

#include <filesystem>

class QTextBrowser;

namespace lumetra8 {

class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  // A top-level window over `parent` showing `guide`, an HTML file.
  THelpWindow(const std::filesystem::path& guide, QWidget* parent = nullptr);

  QTextBrowser* Browser() const { return m_Browser; }
  // What a click on `link` of the guide does.
  void FollowLink(const QUrl& link);

 private:
  QTextBrowser* m_Browser = nullptr;
  QUrl m_Guide;
};

}  // namespace lumetra8
