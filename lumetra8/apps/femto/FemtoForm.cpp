/*
 * Runs the window that follows one peak-width result of another plug-in, derives the pulse width,
 * publishes it and saves records to a log. ResultListChanged copies the host's result list and
 * fills the first box; RebuildValueList fills the second and settles which result is followed.
 * Both boxes carry indexes into that copy, so copy and entries have to be renewed together. A
 * pushed value goes through ResultPushed to TakeValue, which stores and publishes it at once,
 * while a timer delays the redraw in ShowValues. Saving reads the stored value, not the text in
 * the boxes.
 */
#include "SharedSource/GuiHelpers.h"
#include "apps/femto/FemtoForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "SharedSource/DebugLog.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/ResultStorage.h"

namespace lumetra8::femto {

namespace {

constexpr const char* kFormClass = "TFemtoForm";
// The wait from a value's arrival to the redraw, which limits redraws caused by arriving values to
// about ten a second.
constexpr int kDisplayMs = 100;

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

QString Fixed4(double value) {
  if (!std::isfinite(value)) return QStringLiteral("N.A.");
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return QString::fromLatin1(text);
}

// The name sits in a fixed-size array that may be filled to its last byte, so the length search
// stops at the array's size instead of relying on a terminating zero.
std::string NameOf(const TResultRecord& record) {
  return std::string(record.m_ApplicationName, strnlen(record.m_ApplicationName, sizeof record.m_ApplicationName));
}
// The label and the unit are text the host filed in Windows-1252; the window shows, logs and publishes
// UTF-8.
std::string LabelOf(const TResultRecord& record) { return FixedTextToUtf8(record.m_Label); }
std::string UnitOf(const TResultRecord& record) { return FixedTextToUtf8(record.m_Unit); }
// Results of one window share both the instance and the application name. The instance alone is
// not taken as enough to tell two windows apart.
bool SameInstance(const TResultRecord& a, const TResultRecord& b) {
  return a.m_FormInstance == b.m_FormInstance && NameOf(a) == NameOf(b);
}

// The locale's short date, and its time with seconds and no zone.
std::pair<std::string, std::string> DateAndTime(const QDateTime& now) {
  const QLocale locale;
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // The letter t stands for the time zone in a Qt time format. "HH:mm:ss t" becomes "HH:mm:ss "
  // here, and trimming below drops the space left over.
  timeFormat.remove(QLatin1Char('t'));
  return {locale.toString(now.date(), QLocale::ShortFormat).toStdString(),
          locale.toString(now.time(), timeFormat.trimmed()).toStdString()};
}

}  // namespace

TFemtoForm::TFemtoForm(TPlugBase& host) : TNorPlugInForm(&host) {
  setObjectName("FemtoForm");
  // The title also serves as the label of the published result and as the log's file name, so it
  // has to be set before FormShow reads it.
  setWindowTitle(tr("Femto Peak Tracing"));
  BuildControls();
}

TFemtoForm::~TFemtoForm() = default;

void TFemtoForm::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* choice = new QGridLayout;
  m_SelectPlugIn = Named(new QComboBox, "SelectPlugIn");
  m_ValueSelect = Named(new QComboBox, "ValueSelect");
  // The placeholder shows while no entry is chosen (index -1). The fixed minimum length keeps the
  // boxes from changing width as captions are rebuilt with new wavelengths.
  for (QComboBox* box : {m_SelectPlugIn, m_ValueSelect}) {
    box->setPlaceholderText(tr("None"));
    box->setMinimumContentsLength(24);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  // The activated signal comes from a choice by the user, not from clear or setCurrentIndex, so
  // the lists can be rebuilt in code without running these handlers or logging a user action.
  connect(m_SelectPlugIn, &QComboBox::activated, this, [this] { SelectPlugInSelect(); });
  connect(m_ValueSelect, &QComboBox::activated, this, [this] { ValueSelectSelect(); });
  choice->addWidget(new QLabel(tr("Plug-in")), 0, 0);
  choice->addWidget(m_SelectPlugIn, 0, 1);
  choice->addWidget(new QLabel(tr("Value")), 1, 0);
  choice->addWidget(m_ValueSelect, 1, 1);
  choice->setColumnStretch(1, 1);
  layout->addLayout(choice);

  auto* values = new QGridLayout;
  // Box holds the address of a member pointer, so the loop below can create each field and store
  // it in its member.
  struct TBox {
    QLineEdit** Box;
    const char* Name;
    QString Title;
    QString Unit;
  };
  const TBox boxes[] = {{&m_PeakCount, "PeakCountLbl", tr("Intensity"), tr("counts")},
                        {&m_PeakNm, "PeakNmLbl", QString::fromUtf8("λ<sub>Peak</sub>"), tr("nm")},
                        {&m_Fwhm, "FWHMLbl", tr("FWHM"), tr("nm")},
                        {&m_PulseWidth, "PulseWidthLbl", tr("Pulsewidth"), tr("fsec")}};
  // Each value takes two grid columns, the box and its unit, with the title spanning both: the
  // four boxes land in columns 0, 2, 4 and 6.
  int column = 0;
  for (const TBox& b : boxes) {
    auto* title = new QLabel("<b>" + b.Title + "</b>");
    title->setTextFormat(Qt::RichText);
    title->setAlignment(Qt::AlignCenter);
    // Empty until a value arrives: a number here would read as a result.
    *b.Box = Named(new QLineEdit, b.Name);
    (*b.Box)->setReadOnly(true);
    (*b.Box)->setAlignment(Qt::AlignRight);
    auto* unit = new QLabel(b.Unit);
    values->addWidget(title, 0, column, 1, 2);
    values->addWidget(*b.Box, 1, column);
    values->addWidget(unit, 1, column + 1);
    column += 2;
  }
  layout->addLayout(values);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(tr("Comment")));
  m_Comment = Named(new QLineEdit, "CommentEdit");
  bottom->addWidget(m_Comment, 1);
  m_RecordsLabel = Named(new QLabel(tr("Nr of records = 0 ")), "Label3");
  bottom->addWidget(m_RecordsLabel);
  auto* save = Named(new QPushButton(tr("Save")), "AdvGlowButton1");
  connect(save, &QPushButton::clicked, this, &TFemtoForm::AdvGlowButton1Click);
  bottom->addWidget(save);
  layout->addLayout(bottom);
  layout->addStretch(1);

  m_Display = new QTimer(this);
  m_Display->setObjectName("DisplayTimer");
  // Each redraw has to be asked for by a new value, so the timer rests while nothing arrives.
  m_Display->setSingleShot(true);
  m_Display->setInterval(kDisplayMs);
  connect(m_Display, &QTimer::timeout, this, &TFemtoForm::ShowValues);
}

bool TFemtoForm::DisplayPending() const { return m_Display->isActive(); }

// ---- Showing and closing ------------------------------------------------------------------------

void TFemtoForm::showEvent(QShowEvent* event) {
  TNorPlugInForm::showEvent(event);
  FormShow();
}

// Built anew at each call from the current title and the followed result's unit. The type and key
// stay the same, but the label differs before and after a renaming.
TResultInfo TFemtoForm::OwnResult() const {
  return MakeResultInfo(LUMETRA_RESULT_FEMTO, kResultKey, windowTitle().toStdString(),
                        m_Followed ? UnitOf(*m_Followed) : std::string());
}

void TFemtoForm::FormShow() {
  // A window can receive several show events; the result is registered and the log looked up on
  // the first one.
  if (m_Shown) return;
  m_Shown = true;
  Host->RegisterResult(OwnResult());
  UseLogFolder(GetDefaultPath());
  ShowRecordCount();
  ResultListChanged();
}

void TFemtoForm::FormClose() {
  // Stopped first, so that no delayed redraw runs once the result has been withdrawn.
  m_Display->stop();
  Host->UnregisterResult(OwnResult());
}

void TFemtoForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  TNorPlugInForm::keyPressEvent(event);
}

// ---- The log ------------------------------------------------------------------------------------

void TFemtoForm::UseLogFolder(const QString& folder) {
  m_LogFile = LadFileName(folder.toStdString(), windowTitle().toStdString());
  // The file is counted here once; after that, each successful save raises the number in memory
  // without reading the log again.
  m_RecordCount = CountLadRecords(m_LogFile);
}

void TFemtoForm::ShowRecordCount() { m_RecordsLabel->setText(tr("Nr of records = ") + QString::number(m_RecordCount)); }

void TFemtoForm::SetDefaultPath(const QString& folder) {
  TNorPlugInForm::SetDefaultPath(folder);
  UseLogFolder(folder);
}

void TFemtoForm::ChangeCaption(const QString& caption) {
  // Before the first showing nothing is registered and no log is chosen, so the title alone
  // changes and FormShow picks it up later.
  if (!m_Shown) {
    TNorPlugInForm::ChangeCaption(caption);
    return;
  }
  // The result is labelled and the log named after the caption: a renamed window publishes under its
  // new name and writes its own log from now on.
  Host->UnregisterResult(OwnResult());
  // OwnResult reads the title, so the old entry has to be withdrawn before this call and the new
  // one registered after it.
  TNorPlugInForm::ChangeCaption(caption);
  Host->RegisterResult(OwnResult());
  UseLogFolder(GetDefaultPath());
  ShowRecordCount();
}

void TFemtoForm::AdvGlowButton1Click() {
  Log("FEMTO SAVE CLICKED");
  if (m_ValueSelect->currentIndex() < 0) {
    ShowUserMessage("No value is followed (Value: None): there is nothing to save.");
    return;
  }
  // An entry can be chosen before its first value has arrived, which is why this is checked apart
  // from the empty choice above.
  const TFollowedValue* value = ShownValue();
  if (value == nullptr) {
    ShowUserMessage("No value of " + m_ValueSelect->currentText().toStdString() +
                    " has arrived yet: there is nothing to save.");
    return;
  }
  // The record is the value shown, with its own pulse width.
  const LumetraResultValue40 record = femto::PublishedValue(*value, PulseWidthOf(*value));
  const auto [date, time] = DateAndTime(QDateTime::currentDateTime());
  const std::string line = LadRecordLine(date, time, record, m_Comment->text().toStdString(),
                                         m_Followed ? UnitOf(*m_Followed) : std::string());
  std::string error;
  if (!AppendLadRecord(m_LogFile, line, error)) {
    ShowUserMessage("Could not write " + m_LogFile.string() + ": " + error);
    return;
  }
  // Reached only after the whole line was appended, so a failed save leaves the count as it was.
  ++m_RecordCount;
  ShowRecordCount();
}

// ---- Following a result -------------------------------------------------------------------------

void TFemtoForm::ResultListChanged() {
  const std::vector<TResultRecord>& list = Host->PublishedResults();
  // The entry's index refers to the old copy of the list, so the chosen record is taken out by
  // value before the copy is replaced.
  std::optional<TResultRecord> remembered;
  if (m_SelectPlugIn->currentIndex() >= 0) {
    const int at = m_SelectPlugIn->currentData().toInt();
    if (at >= 0 && size_t(at) < m_ListCopy.size()) remembered = m_ListCopy[at];
  }
  m_ListCopy = list;
  m_SelectPlugIn->clear();
  // One entry per window, carrying the index of its first record. With records from windows A, A
  // and B, the entries carry 0 and 2.
  for (size_t i = 0; i < list.size(); ++i) {
    bool listed = false;
    for (int e = 0; e < m_SelectPlugIn->count() && !listed; ++e)
      listed = SameInstance(list[m_SelectPlugIn->itemData(e).toInt()], list[i]);
    if (listed) continue;
    m_SelectPlugIn->addItem(
        QString::fromStdString(FixedTextToUtf8(list[i].m_ApplicationName) + " - " + LabelOf(list[i])),
        static_cast<int>(i));
    if (remembered && SameInstance(*remembered, list[i])) m_SelectPlugIn->setCurrentIndex(m_SelectPlugIn->count() - 1);
  }
  // With a single window to choose from, the user need not pick it.
  if (m_SelectPlugIn->count() == 1) m_SelectPlugIn->setCurrentIndex(0);
  RebuildValueList();
}

void TFemtoForm::SelectPlugInSelect() {
  Log("FEMTO PLUG-IN SELECTED");
  RebuildValueList();
}

void TFemtoForm::RebuildValueList() {
  m_ValueSelect->clear();
  const std::vector<TResultRecord>& list = m_ListCopy;
  // The value -1 stands for no chosen plug-in; the value list then stays empty.
  const int app = m_SelectPlugIn->currentIndex() >= 0 ? m_SelectPlugIn->currentData().toInt() : -1;
  if (!list.empty() && app >= 0 && size_t(app) < list.size()) {
    for (size_t i = 0; i < list.size(); ++i) {
      const TResultRecord& r = list[i];
      // Of the chosen window's results, only the peak-width ones are offered, since
      // FollowedValueOf reads their layout of doubles.
      if (!SameInstance(r, list[app]) || r.m_ResultType != LUMETRA_RESULT_FWHM) continue;
      const void* value = nullptr;
      Host->GetResultValue(r, &value);
      // A result that has no value yet shows none.
      const double lambda = value != nullptr ? FollowedValueOf(static_cast<const double*>(value)).Lambda
                                             : std::numeric_limits<double>::quiet_NaN();
      m_ValueSelect->addItem(QString::fromStdString(ValueCaption(lambda)), static_cast<int>(i));
      // Finds the followed result again by instance and key, because its position in the list may
      // have changed.
      if (m_Followed && r.m_FormInstance == m_Followed->m_FormInstance && r.m_Key == m_Followed->m_Key)
        m_ValueSelect->setCurrentIndex(m_ValueSelect->count() - 1);
    }
  }
  if (m_ValueSelect->count() == 1) m_ValueSelect->setCurrentIndex(0);
  // With no entry chosen, the followed result and its index stay as they were, so values pushed
  // for that result are still taken.
  if (m_ValueSelect->currentIndex() >= 0) {
    m_Followed = list[m_ValueSelect->currentData().toInt()];
    m_CurrentIndex = m_ValueSelect->currentIndex();
  }
  ShowValues();
}

void TFemtoForm::ValueSelectSelect() {
  Log("FEMTO VALUE SELECTED");
  if (m_ValueSelect->currentIndex() < 0) return;
  m_Followed = m_ListCopy[m_ValueSelect->currentData().toInt()];
  m_CurrentIndex = m_ValueSelect->currentIndex();
  // The redraw below happens at once, so one still waiting from an earlier value is not needed.
  m_Display->stop();
  // The boxes show the newly followed value, or nothing until it has one.
  ShowValues();
}

void TFemtoForm::ResultPushed(const TResultRecord& record, const void* value) {
  TNorPlugInForm::ResultPushed(record, value);
  // The host's pushes are filtered here: a result other than the followed one, or a push without a
  // value, goes no further than the base class.
  if (!m_Followed || value == nullptr || !SameResult(record, *m_Followed)) return;
  TakeValue(FollowedValueOf(static_cast<const double*>(value)));
}

void TFemtoForm::TakeValue(const TFollowedValue& value) {
  const int i = m_CurrentIndex;
  if (i < 0) return;
  // The slots match positions in the value box. With index 2 and an empty vector it grows to three
  // slots, of which 0 and 1 hold no value.
  if (m_Values.size() < size_t(i) + 1) m_Values.resize(size_t(i) + 1);
  m_Values[i] = value;
  const std::optional<long double> tau = PulseWidth(value.Lambda, value.Fwhm);
  m_LastPulseWidth = tau ? std::optional<double>(static_cast<double>(*tau)) : std::nullopt;
  // A value without a pulse width is shown and logged as "N.A." and not published.
  m_Current = femto::PublishedValue(value, m_LastPulseWidth.value_or(std::numeric_limits<double>::quiet_NaN()));
  // Publishing happens for each value that has a pulse width and does not wait for the display
  // timer.
  if (m_LastPulseWidth) Host->UpdateResult(OwnResult(), &m_Current);
  if (m_ToldNoPulseWidth.Due(m_LastPulseWidth ? "" : "no pulse width")) {
    char text[160];
    std::snprintf(text, sizeof text, "No pulse width from a peak at %g nm with a FWHM of %g nm: it reads N.A.",
                  value.Lambda, value.Fwhm);
    // The text is copied into the queued call, which runs after this function and its buffer are
    // gone. The call uses the application as its context and captures nothing of the window, so it
    // does not depend on the window still existing.
    const std::string message = text;
    // Told once the value's hand-over is over: it arrives inside the result store's lock.
    QMetaObject::invokeMethod(
        qApp, [message] { ShowUserMessage(message); }, Qt::QueuedConnection);
  }
  // A running timer is not restarted, or a fast stream of values would keep putting the redraw
  // off. Values arriving at 0, 30 and 60 ms lead to one redraw at about 100 ms, which shows the
  // third.
  if (!m_Display->isActive()) m_Display->start();
}

// Null when no entry has been followed, when the vector has not grown to the index, or when the
// slot is still empty. The pointer leads into m_Values, so it must not be kept across a resize in
// TakeValue.
const TFollowedValue* TFemtoForm::ShownValue() const {
  const int i = m_CurrentIndex;
  if (i < 0 || size_t(i) >= m_Values.size() || !m_Values[size_t(i)]) return nullptr;
  return &*m_Values[size_t(i)];
}

// NaN carries "no pulse width" onwards: the boxes and the log both turn a value that is not finite
// into "N.A.".
double TFemtoForm::PulseWidthOf(const TFollowedValue& value) {
  const std::optional<long double> tau = PulseWidth(value.Lambda, value.Fwhm);
  return tau ? static_cast<double>(*tau) : std::numeric_limits<double>::quiet_NaN();
}

void TFemtoForm::ShowValues() {
  const TFollowedValue* value = ShownValue();
  if (value == nullptr) {
    for (QLineEdit* box : {m_PeakCount, m_PeakNm, m_Fwhm, m_PulseWidth}) box->clear();
    return;
  }
  const TFollowedValue& v = *value;
  m_PeakCount->setText(Fixed4(v.Intensity));
  m_PeakNm->setText(Fixed4(v.Lambda));
  m_Fwhm->setText(Fixed4(v.Fwhm));
  // Worked out again from the value shown, because m_LastPulseWidth belongs to the last value
  // taken, which may have come from another entry.
  m_PulseWidth->setText(Fixed4(PulseWidthOf(v)));
  // The entry's caption follows its latest value.
  const int i = m_CurrentIndex;
  // The index can outlast its entry when the list is rebuilt with fewer values, hence the check
  // against the count.
  if (i < m_ValueSelect->count()) m_ValueSelect->setItemText(i, QString::fromStdString(ValueCaption(v.Lambda)));
}

void RegisterFemtoWindowClass() {
  // The factory makes a new window at each call, for the host it is given.
  RegisterFormClass(kFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TFemtoForm(host); });
}

// Has to use the same class name as the registration, which is why both take it from one constant.
void UnregisterFemtoWindowClass() { UnregisterFormClass(kFormClass); }

}  // namespace lumetra8::femto
