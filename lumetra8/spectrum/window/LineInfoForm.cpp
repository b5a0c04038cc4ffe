/*
 * Shows one series' record in a modal window and deletes the series if the user asks for it.
 * ShowSeriesInfo copies what it needs as text under the list's lock, releases the lock, fills the
 * window and runs it, and takes the lock again only for the deletion. The window itself changes
 * nothing in the list: it reports the choice through its dialog result.
 */
#include "spectrum/window/LineInfoForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SharedSource/Windows1252.h"
#include "spectrum/SeriesList.h"

namespace lumetra8 {

TLineInfoForm::TLineInfoForm(QWidget* parent) : QDialog(parent) {
  setObjectName("LineInfoForm");
  setWindowTitle(tr("Spectrum Info"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(tr("Spectrum Info"), this);
  auto* form = new QFormLayout(group);
  auto edit = [&](const char* name, const QString& label) {
    auto* e = new QLineEdit(group);
    e->setObjectName(name);
    e->setReadOnly(true);
    form->addRow(label, e);
    return e;
  };
  SerialNumEdt = edit("SerialNumEdt", tr("Serial Number"));
  IntTimeEdt = edit("IntTimeEdt", tr("Integration Time [ms]"));
  AverageEdt = edit("AverageEdt", tr("Averaging"));
  SmoothEdt = edit("SmoothEdt", tr("Smoothing"));
  TimeStampEdt = edit("TimeStampEdt", tr("Time Stamp"));
  CommentMemo = new QPlainTextEdit(group);
  CommentMemo->setObjectName("CommentMemo");
  CommentMemo->setReadOnly(true);
  form->addRow(tr("Comment"), CommentMemo);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  RemoveLoaded = new QPushButton(tr("Remove"), this);
  RemoveLoaded->setObjectName("RemoveLoaded");
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName("CloseButton");
  // Enter closes the window and removes nothing.
  close->setDefault(true);
  buttons->addWidget(RemoveLoaded);
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // The result differs from Accepted (1) and Rejected (0), so the caller can tell Remove from
  // Close and Escape.
  connect(RemoveLoaded, &QPushButton::clicked, this, [this] { done(kRemoveLoadedResult); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void ShowSeriesInfo(TSeriesList& list, int32_t seriesId, TLineInfoForm*& form, QWidget* parent) {
  QString serial, stamp, intTime, averages, smoothing, comment;
  bool loaded = false;
  {
    // The lock ends with this block, before exec, so that other users of the list are not held up
    // for as long as the window is open. The pointer s and the reference r must not be used after
    // it.
    TSeriesListLock lock(list);
    const TSeriesInfo* s = list.FindSeries(seriesId);
    if (!s) return;
    const PlugSpectrumType& r = s->Spectrum;
    serial = QString::fromStdString(s->SerialText);
    // The stamp of the last scan: with a ScanCount of 3 it is entry 2. No scans, or fewer stamps
    // than scans, give "0".
    stamp =
        r.ScanCount > 0 && r.TimeStamps.size() >= r.ScanCount ? QString::number(r.TimeStamps[r.ScanCount - 1]) : "0";
    intTime = QString::asprintf("%-7.2f", double(r.MeasConfig.m_IntegrationTime));
    averages = QString::asprintf("%-2u", unsigned(r.MeasConfig.m_NrAverages));
    smoothing = QString::asprintf("%-2u", unsigned(r.MeasConfig.m_SmoothPixels));
    // The record keeps its comment as its file does, in Windows-1252.
    comment = QString::fromStdString(Win1252ToUtf8(CommentText(r.Comment)));
    loaded = s->Kind == TSeriesKind::skFile;
  }
  // The window is reused, so its fields are all set again below; parent counts only the first
  // time.
  if (!form) form = new TLineInfoForm(parent);
  form->SerialNumEdt->setText(serial);
  form->TimeStampEdt->setText(stamp);
  form->IntTimeEdt->setText(intTime);
  form->AverageEdt->setText(averages);
  form->SmoothEdt->setText(smoothing);
  form->CommentMemo->clear();
  form->CommentMemo->appendPlainText(comment);
  form->RemoveLoaded->setVisible(loaded);
  if (form->exec() != kRemoveLoadedResult) return;
  TSeriesListLock lock(list);
  // The chart thread may have changed the list while the window was open: look the series up again.
  if (TSeriesInfo* s = list.FindSeries(seriesId)) list.DeleteSeries(s);
}

}  // namespace lumetra8
