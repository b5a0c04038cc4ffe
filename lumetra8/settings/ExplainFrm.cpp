/*
 * Shows a fixed explanation for one of two topics, with the text above a small drawn picture. The
 * pictures are painted once in the constructor and kept by topic number, while the text is built
 * at each load. LoadTopic takes the lines from TopicHtml, keeps them unchanged in m_Lines and
 * gives the text browser a converted copy. ShowTopic loads the topic and then runs the window
 * modally.
 */
#include "settings/ExplainFrm.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace lumetra8 {
namespace {

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 90;

// A square wave with a 20 % duty cycle over a time axis.
QPixmap PwmPicture() {
  QPixmap picture(kPictureWidth, kPictureHeight);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::gray, 1));
  painter.drawLine(10, 75, kPictureWidth - 10, 75);
  painter.setPen(QPen(QColor(0, 90, 200), 2));
  const int period = 60;
  QPolygon wave;
  // Draws whole periods only: with a width of 320, x takes 10, 70, 130, 190 and 250, and the fifth
  // period ends exactly at the end of the axis, 310.
  for (int x = 10; x + period <= kPictureWidth - 10; x += period) {
    // 60 / 5 gives 12 pixels high and 48 low, the 20 % of the caption. Y grows downwards, so 20 is
    // the high level and 75 the axis.
    const int high = period / 5;
    wave << QPoint(x, 75) << QPoint(x, 20) << QPoint(x + high, 20) << QPoint(x + high, 75) << QPoint(x + period, 75);
  }
  painter.drawPolyline(wave);
  painter.setPen(Qt::black);
  painter.drawText(QRect(10, 0, kPictureWidth - 20, 18), Qt::AlignCenter, "20 %");
  return picture;
}

// Flash pulses at the highest rate, one integration window holding three of them.
QPixmap FlashPicture() {
  QPixmap picture(kPictureWidth, kPictureHeight);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::gray, 1));
  painter.drawLine(10, 75, kPictureWidth - 10, 75);
  // The window covers x 20 to 170 and is filled first so that the pulses lie on top. Pulses stand
  // 50 pixels apart at 40, 90 and 140 inside it; the next, at 190, is outside, which matches the
  // caption.
  painter.fillRect(QRect(20, 30, 150, 45), QColor(255, 235, 170));
  painter.setPen(QPen(QColor(200, 60, 0), 2));
  for (int x = 40; x < kPictureWidth - 10; x += 50) painter.drawLine(x, 75, x, 25);
  painter.setPen(Qt::black);
  painter.drawText(QRect(20, 5, 150, 18), Qt::AlignCenter, "3 x 10 ms");
  return picture;
}

// FONT sizes are points in the stored text; the text control reads a FONT size as an HTML step (1-7).
QString ExplainHtml(const QStringList& lines) {
  QString html = lines.join('\n');
  // The searched tag must stay identical to the one TopicHtml writes, otherwise the size is left
  // unconverted.
  html.replace("<FONT size=\"10\">", "<FONT style=\"font-size:10pt\">");
  return html;
}

}  // namespace

TExplainFrm::TExplainFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("ExplainFrm");
  setWindowTitle(tr("Additional Information"));
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  HTMLForm1 = new QTextBrowser(this);
  HTMLForm1->setObjectName("HTMLForm1");
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("OKBtn");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(HTMLForm1, 1);
  layout->addWidget(Image1);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(420, 380);
  // The order has to follow the topic constants: 0 is the PWM picture, 1 the flash picture.
  ImageList1 = {PwmPicture(), FlashPicture()};
}

TExplainFrm& TExplainFrm::Shared() {
  // The QPointer turns null when the window is deleted, so the next call makes a new window
  // instead of returning a dead one.
  static QPointer<TExplainFrm> shared;
  if (shared.isNull()) shared = new TExplainFrm;
  return *shared;
}

QStringList TExplainFrm::TopicHtml(int topic) {
  QStringList paragraphs;
  if (topic == kExplainTopicLedPwm) {
    paragraphs = {
        "The NORLight LED is controlled with Pulse Width Modulation (PWM). \n"
        "PWM consist of a square wave with a programmable frequency (500 to 300kHz).",
        "The PWM duty cycle is the period that the signal is high as a ratio of the \n"
        "total period, this is expressed in %.",
        "(The example uses a PWM duty cycle of 20%.)", "A duty cycle value of 0% disables PWM control."};
  } else if (topic == kExplainTopicXenonFlash) {
    paragraphs = {
        "The maximum operational frequency for the Norlight XE is 100Hz. The NrOfFlashesPerScan setting limits the "
        "minimal integration time to (NrOfFlashesPerScan * 10ms)",
        "E.g. a setting of 3 FlashesPerScan results in a minimum integration time of 30 ms.",
        "Other Xenon light sources may have a different frequency limit.",
        "Please note that the intensity of the flash will deviate if you exceed the recommended maximum frequency."};
  } else {
    // Leaves before the FONT lines are added, so an unknown topic gives an empty text and not an
    // empty frame of tags.
    return {};
  }
  QStringList lines{"<FONT size=\"10\">"};
  for (const QString& paragraph : paragraphs) {
    lines << "<P align=\"left\">";
    // A line break inside a paragraph starts a new list entry, so the first PWM paragraph yields
    // two lines.
    lines << paragraph.split('\n');
    lines << "</P>";
  }
  lines << "</FONT>";
  return lines;
}

void TExplainFrm::LoadTopic(int topic) {
  m_Lines = TopicHtml(topic);
  HTMLForm1->setHtml(ExplainHtml(m_Lines));
  // A topic without a picture clears the label, so the previous topic's picture does not remain.
  if (topic >= 0 && topic < static_cast<int>(ImageList1.size()))
    Image1->setPixmap(ImageList1[static_cast<size_t>(topic)]);
  else
    Image1->clear();
}

int TExplainFrm::ShowTopic(int topic) {
  LoadTopic(topic);
  return exec();
}

}  // namespace lumetra8
