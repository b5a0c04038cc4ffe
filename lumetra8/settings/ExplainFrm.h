#pragma once
// "Additional Information": a fixed explanation with a picture, opened by the light-source page of the
// spectrometer settings for the LED PWM (topic 0) and the Xenon flash limits (topic 1).

#include <QDialog>
#include <QPixmap>
#include <QStringList>

#include <vector>

class QLabel;
class QTextBrowser;

namespace lumetra8 {

inline constexpr int kExplainTopicLedPwm = 0;
inline constexpr int kExplainTopicXenonFlash = 1;

class TExplainFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TExplainFrm(QWidget* owner = nullptr);

  // The program's one explanation window, made on first use. It has no owner: a settings dialog that
  // goes while the window is shown does not take it along.
  static TExplainFrm& Shared();

  // Fills the text and picture of the topic and shows the window modally; the modal result.
  int ShowTopic(int topic);
  // Fills the text and picture only (ShowTopic's first half).
  void LoadTopic(int topic);

  // The HTML lines of the text control, as the topic wrote them.
  const QStringList& HtmlLines() const { return m_Lines; }

  QLabel* Image1;
  QTextBrowser* HTMLForm1;
  // One picture per topic.
  std::vector<QPixmap> ImageList1;

  // The HTML of a topic, one tag or text per line; empty for an unknown topic.
  static QStringList TopicHtml(int topic);

 private:
  QStringList m_Lines;
};

}  // namespace lumetra8
