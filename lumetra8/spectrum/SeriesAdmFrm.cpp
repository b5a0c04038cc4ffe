/*
 * Builds the window that shows one panel of controls per chart series and writes the user's edits
 * back to the list of series. Panels hold a series id, not a pointer, and look the series up under
 * the list's lock at each edit. Changes in the list come back through a queued call to the GUI
 * thread, and a timer adds refreshes while data arrives; both end in RebuildFrames, which makes,
 * updates, reorders and removes panels. When the window hides, it signals once if the charts need
 * an update.
 */
#include "spectrum/SeriesAdmFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

#include "SharedSource/DebugLog.h"
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/NumberFields.h"
#include "spectrum/SeriesFormDialogs.h"
#include "spectrum/SeriesList.h"
#include "SharedSource/RestingTimer.h"
#include "spectrum/SeriesPicker.h"
#include "host/PlugBase.h"
#include "lumetra_plugin.h"

namespace lumetra8 {
namespace {

constexpr int kPanelBorderColour = 8554384;  // a grey, as a Windows colour value
constexpr int kRefreshMs = 500;

// The colours the selector offers before the custom item (Windows colour values).
constexpr uint32_t kStandardColours[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                         0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                         0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
// Stored as the item data of the custom entry. The standard colours run from 0 to 0xFFFFFF, so
// none of them can be mistaken for it.
constexpr int kCustomColour = -1;

// The name serves both as the panel's object name and as the selector in its style sheet; the two
// must match or the border is not drawn.
QString PanelName(int32_t id) { return QString("SeriePanel%1").arg(id); }

// The titles' markup sizes them in points ("<FONT size=\"10\">"); Qt's rich text reads a bare size as
// the relative HTML scale and draws it several times too large, so the size is given in points here.
QString TitleMarkup(const QString& richText) {
  QString markup = richText;
  return markup.replace("<FONT size=\"10\">", "<FONT style=\"font-size:10pt\">");
}

}  // namespace

// ---- base panel -----------------------------------------------------------------------------------

TBaseFrame::TBaseFrame(QWidget* parent) : QFrame(parent) {
  m_Layout = new QVBoxLayout(this);
  m_Layout->setContentsMargins(4, 2, 4, 2);
  m_Layout->setSpacing(2);
  setMinimumWidth(459);
}

// Names are escaped because the labels read rich text: a name with "<" or "&" in it would
// otherwise be taken as markup.
QString TBaseFrame::Bold(const std::string& text) {
  return "<b>" + QString::fromStdString(text).toHtmlEscaped() + "</b>";
}

QLabel* TBaseFrame::AddLabel(const QString& name, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(name);
  return label;
}

QLabel* TBaseFrame::AddTitle(const QString& richText) {
  QLabel* title = AddLabel("TitleLbl", TitleMarkup(richText));
  title->setTextFormat(Qt::RichText);
  return title;
}

void TBaseFrame::AddRow(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch(1);
  m_Layout->addLayout(row);
}

// Runs the change with the list locked and marks the series for redrawing. The id is looked up
// each time because the series may have gone since the panel was filled; the result is then false
// and nothing is changed. The callback must stay short and must not open a dialog, since other
// users of the list wait for the lock.
bool TBaseFrame::WithSeries(const std::function<void(TSeriesInfo&)>& change) {
  if (!SeriesList) return false;
  TSeriesListLock lock(*SeriesList);
  TSeriesInfo* s = SeriesList->FindSeries(m_SeriesId);
  if (!s) return false;
  change(*s);
  s->Redraw = true;
  return true;
}

void TBaseFrame::Edited() {
  if (OnEdited) OnEdited();
}

QCheckBox* TBaseFrame::AddVisibleCheck() {
  m_Visible = new QCheckBox(tr("Visible"), this);
  m_Visible->setObjectName("VisibleCheck");
  // The clicked signal comes from the user alone. ShowVisible calls setChecked on refresh, which
  // would write back to the series if this were bound to toggled. The redraw is requested after
  // WithSeries has released the lock.
  connect(m_Visible, &QCheckBox::clicked, this, [this](bool on) {
    if (WithSeries([&](TSeriesInfo& s) {
          s.SetShown(on);
          SeriesList->MarkChanged(&s);
        }))
      SeriesList->RequestRedraw();
    Edited();
  });
  return m_Visible;
}

QCheckBox* TBaseFrame::AddSplineCheck() {
  m_Spline = new QCheckBox(tr("Spline"), this);
  m_Spline->setObjectName("SplineCheck");
  // The series' own state is flipped and the state of the box is not passed on; ShowSpline brings
  // the box back in line with the series at the next refresh.
  connect(m_Spline, &QCheckBox::clicked, this, [this] {
    if (SeriesList) SeriesList->ToggleSplined(m_SeriesId);
    Edited();
  });
  return m_Spline;
}

QSpinBox* TBaseFrame::AddWidthSpin() {
  GraphLineWidth = NewIntField(this);
  GraphLineWidth->setObjectName("GraphLineWidth");
  GraphLineWidth->setRange(1, 10);
  // This signal also fires when the program sets the value, so ShowWidth blocks it; otherwise
  // filling the panel would count as an edit by the user.
  connect(GraphLineWidth, &QSpinBox::valueChanged, this, [this](int width) {
    WithSeries([&](TSeriesInfo& s) { s.LineWidth = width; });
    Edited();
  });
  return GraphLineWidth;
}

QComboBox* TBaseFrame::AddColourSelector(bool postToHost) {
  DevGraphColor = new QComboBox(this);
  DevGraphColor->setObjectName("DevGraphColor");
  for (uint32_t c : kStandardColours) {
    QPixmap swatch(16, 12);
    swatch.fill(ColourOfWindowsValue(c));
    DevGraphColor->addItem(QIcon(swatch), ColourOfWindowsValue(c).name(), int(c));
  }
  DevGraphColor->addItem(tr("Custom..."), kCustomColour);
  connect(DevGraphColor, &QComboBox::activated, this,
          [this, postToHost](int index) { ColourChosen(index, postToHost); });
  return DevGraphColor;
}

// Reads the series' colour in one locked step and stores the new one in a second, so the lock is
// not held while the colour dialog is open. A series that is already gone ends the call before any
// dialog appears. If the dialog is cancelled, the colour read at the start is stored again.
void TBaseFrame::ColourChosen(int index, bool postToHost) {
  int32_t colour = 0;
  if (!WithSeries([&](TSeriesInfo& s) { colour = s.Colour; })) return;
  const int value = DevGraphColor->itemData(index).toInt();
  if (value == kCustomColour) {
    const auto chosen = SeriesFormDialogs().ChooseColour(this, ColourOfWindowsValue(uint32_t(colour)));
    if (chosen) colour = int32_t(WindowsValueOfColour(*chosen));
  } else {
    colour = value;
  }
  WithSeries([&](TSeriesInfo& s) { s.Colour = colour; });
  ShowColour(colour);
  // The device's colour follows, so the side panels and other windows show it too; a cancelled
  // dialog still sends the colour the series keeps.
  if (postToHost && Host && m_DeviceId) Host->PostToHost(WM_PLUGIN_DEVICECOLOR, uintptr_t(m_DeviceId), colour);
  Edited();
}

QPushButton* TBaseFrame::AddRemoveButton() {
  auto* remove = new QPushButton(tr("Remove"), this);
  remove->setObjectName("RemoveBtn");
  connect(remove, &QPushButton::clicked, this, [this] {
    if (OnRemoveSeries) OnRemoveSeries(m_SeriesId);
  });
  return remove;
}

// Binds the panel to its series. The id must be set before an edit can reach the series, so the
// derived panels call this first and fill their controls afterwards.
void TBaseFrame::SetSeries(const TSeriesPanelInfo& info) {
  m_SeriesId = info.Id;
  m_DeviceId = info.DeviceId;
}

void TBaseFrame::ShowVisible(bool visible) {
  if (m_Visible) m_Visible->setChecked(visible);
}

void TBaseFrame::ShowSpline(bool splined) {
  if (m_Spline) m_Spline->setChecked(splined);
}

void TBaseFrame::ShowWidth(int width) {
  if (!GraphLineWidth) return;
  const QSignalBlocker block(GraphLineWidth);
  GraphLineWidth->setValue(width);
}

void TBaseFrame::ShowColour(int32_t colour) {
  if (!DevGraphColor) return;
  int index = DevGraphColor->findData(int(colour));
  if (index < 0) {
    QPixmap swatch(16, 12);
    swatch.fill(ColourOfWindowsValue(uint32_t(colour)));
    // With the 16 standard colours and the custom entry, count is 17 and the new colour goes in at
    // index 16, which moves the custom entry to 17 and keeps it last. The colour stays in the
    // selector, so findData finds it the next time.
    index = DevGraphColor->count() - 1;  // before the custom item
    DevGraphColor->insertItem(index, QIcon(swatch), ColourOfWindowsValue(uint32_t(colour)).name(), int(colour));
  }
  const QSignalBlocker block(DevGraphColor);
  DevGraphColor->setCurrentIndex(index);
}

// ---- live and merged panels ------------------------------------------------------------------------

TLiveSerieFrm::TLiveSerieFrm(QWidget* parent) : TLiveSerieFrm(true, parent) {}

// Builds the rows shared by live and merged panels; the merged one passes false and leaves out the
// channel caption. Both let a colour choice go on to the host.
TLiveSerieFrm::TLiveSerieFrm(bool channelCaption, QWidget* parent) : TBaseFrame(parent) {
  spectrometerSerial = AddLabel("spectrometerSerial", QString());
  spectrometerSerial->setTextFormat(Qt::RichText);
  if (channelCaption)
    AddRow({AddLabel("ChannelLbl", tr("Channel:")), spectrometerSerial});
  else
    AddRow({spectrometerSerial});
  StartWlLbl = AddLabel("StartWlLbl", tr("Start Wavelength [nm]:"));
  StartWlValue = AddLabel("StartWlValue", QString());
  StopWlLbl = AddLabel("StopWlLbl", tr("Stop Wavelength [nm]:"));
  StopWlValue = AddLabel("StopWlValue", QString());
  AddRow({StartWlLbl, StartWlValue, StopWlLbl, StopWlValue});
  AddRow({AddLabel("WidthLbl", tr("Width:")), AddWidthSpin(), AddColourSelector(true), AddVisibleCheck(),
          AddSplineCheck()});
}

void TLiveSerieFrm::SetSeries(const TSeriesPanelInfo& info) {
  TBaseFrame::SetSeries(info);
  ShowColour(info.Colour);
  ShowWidth(info.LineWidth);
  ShowVisible(info.Visible);
  if (Host && !info.Name.empty()) WriteDebugLog("added device " + info.Name + " for series " + std::to_string(info.Id));
}

void TLiveSerieFrm::ShowRange(const TSeriesPanelInfo& info) {
  // An empty start caption means there is no range to show, and the labels keep what they had.
  if (info.StartCaption.empty()) return;
  // The captions are replaced, never appended to, however often the panel is refreshed.
  StartWlLbl->setText(QString::fromStdString(info.StartCaption));
  StopWlLbl->setText(QString::fromStdString(info.StopCaption));
  StartWlValue->setText(QString::fromStdString(info.StartValue));
  StopWlValue->setText(QString::fromStdString(info.StopValue));
}

void TLiveSerieFrm::RefreshFrame(const TSeriesPanelInfo& info) {
  ShowSpline(info.Splined);
  if (Host && !info.Name.empty()) {
    const QString text = Bold(info.Name);
    // Refreshes repeat while data arrives, so the label is set and the log line written only when
    // the name differs from the one shown.
    if (spectrometerSerial->text() != text) {
      spectrometerSerial->setText(text);
      WriteDebugLog("series " + std::to_string(info.Id) + " has name " + info.Name);
    }
  }
  ShowRange(info);
  ShowColour(info.Colour);
  ShowVisible(info.Visible);
}

TMergedSeriesFrm::TMergedSeriesFrm(QWidget* parent) : TLiveSerieFrm(false, parent) {}

void TMergedSeriesFrm::SetSeries(const TSeriesPanelInfo& info) {
  // Calls the base directly and not the live panel's version, because the name is written here at
  // once and the live panel's device log line is not wanted for a merged series.
  TBaseFrame::SetSeries(info);
  spectrometerSerial->setText(Bold(info.Name));
  ShowColour(info.Colour);
  ShowWidth(info.LineWidth);
  ShowVisible(info.Visible);
}

void TMergedSeriesFrm::RefreshFrame(const TSeriesPanelInfo& info) {
  ShowSpline(info.Splined);
  ShowRange(info);
  ShowColour(info.Colour);
}

// ---- loaded panel ----------------------------------------------------------------------------------

TLoadedSerieFrm::TLoadedSerieFrm(QWidget* parent) : TBaseFrame(parent) {
  spectrometerSerial = AddLabel("spectrometerSerial", QString());
  spectrometerSerial->setTextFormat(Qt::RichText);
  AddRow({spectrometerSerial});
  SerienumberLbl = AddLabel("SerienumberLbl", QString());
  // The serial number and comment are shown as plain text, so characters that look like markup
  // appear as they are.
  SerienumberLbl->setTextFormat(Qt::PlainText);
  CommentLbl = AddLabel("CommentLbl", QString());
  CommentLbl->setTextFormat(Qt::PlainText);
  // A comment holds up to 130 characters: it has a row of its own and wraps rather than being cut.
  CommentLbl->setWordWrap(true);
  AddRow({AddLabel("SerialCaption", tr("Serial Number:")), SerienumberLbl});
  QLabel* commentCaption = AddLabel("CommentCaption", tr("Comment:"));
  commentCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* commentRow = new QHBoxLayout;
  commentRow->setSpacing(6);
  commentRow->addWidget(commentCaption);
  // The stretch factor gives the comment the rest of the row's width to wrap in. AddRow would put
  // an empty stretch at the end instead, so this row is laid out by hand.
  commentRow->addWidget(CommentLbl, 1);
  m_Layout->addLayout(commentRow);
  AddRow({AddLabel("WidthLbl", tr("Width:")), AddWidthSpin(), AddColourSelector(false), AddVisibleCheck(),
          AddSplineCheck(), AddRemoveButton()});
}

void TLoadedSerieFrm::SetSeries(const TSeriesPanelInfo& info) {
  TBaseFrame::SetSeries(info);
  spectrometerSerial->setText(Bold(info.Name));
  CommentLbl->setText(QString::fromStdString(info.Comment));
  SerienumberLbl->setText(QString::fromStdString(info.SerialText));
  ShowVisible(info.Visible);
  ShowColour(info.Colour);
  ShowWidth(info.LineWidth);
}

// Only the spline state is followed here; name, comment, colour, width and visibility are filled
// once, in SetSeries.
void TLoadedSerieFrm::RefreshFrame(const TSeriesPanelInfo& info) { ShowSpline(info.Splined); }

// ---- band panel ------------------------------------------------------------------------------------

TIntegralSeriesFrm::TIntegralSeriesFrm(bool integral, QWidget* parent) : TBaseFrame(parent), m_Integral(integral) {
  QLabel* title =
      AddTitle(integral ? "<FONT size=\"10\"><b>Integral of</b></FONT>" : "<FONT size=\"10\"><b>Average of</b></FONT>");
  spectrometerSerial = AddLabel("spectrometerSerial", QString());
  spectrometerSerial->setTextFormat(Qt::RichText);
  AddRow({title, spectrometerSerial});
  m_AxisCaption = AddLabel("AxisCaption", tr("Wavelength [nm]"));
  const auto makeEdit = [this](const char* name, int decimals) {
    auto* edit = NewNumberField(this);
    edit->setObjectName(name);
    edit->setDecimals(decimals);
    edit->setSingleStep(0.1);
    // The signal fires for typed values and for values set by the program; m_Loading tells
    // StoreBand which of the two it is.
    connect(edit, &QDoubleSpinBox::valueChanged, this, [this] { StoreBand(); });
    return edit;
  };
  StartWavEdt = makeEdit("StartWavEdt", 1);
  StopWavEdt = makeEdit("StopWavEdt", 1);
  FactorEdt = makeEdit("FactorEdt", 4);
  FactorEdt->setRange(-1e9, 1e9);
  QLabel* factorLbl = AddLabel("FactorLbl", tr("Factor"));
  // An average panel has the factor field too, but hidden, so StoreBand can read all three fields
  // in both kinds of panel.
  factorLbl->setVisible(integral);
  FactorEdt->setVisible(integral);
  AddRow({m_AxisCaption, StartWavEdt, AddLabel("ToLbl", tr("to")), StopWavEdt, factorLbl, FactorEdt});
  auto* apply = new QPushButton(tr("Apply"), this);
  apply->setObjectName("ApplyBtn");
  connect(apply, &QPushButton::clicked, this, [this] {
    // Editing a field stores the band and asks for no redraw; Apply marks the series as changed
    // and requests one.
    if (WithSeries([](TSeriesInfo& s) { s.Changed = true; })) SeriesList->RequestRedraw();
    if (OnEdited) OnEdited();
  });
  AddRow({AddVisibleCheck(), apply, AddRemoveButton()});
}

// Writes both edges of the band together on a change in any of the fields. The factor is stored
// for an integral only, so an average keeps the one its series has.
void TIntegralSeriesFrm::StoreBand() {
  if (m_Loading) return;
  const double x1 = StartWavEdt->value();
  const double x2 = StopWavEdt->value();
  const double factor = FactorEdt->value();
  const bool integral = m_Integral;
  WithSeries([&](TSeriesInfo& s) {
    s.X1 = x1;
    s.X2 = x2;
    if (integral) s.Factor = factor;
  });
}

void TIntegralSeriesFrm::SetSeries(const TSeriesPanelInfo& info) {
  TBaseFrame::SetSeries(info);
  // Setting a range can clamp the old value, and each setValue reports a change while the other
  // fields still hold old figures. The flag keeps such half-filled bands from being stored.
  m_Loading = true;
  spectrometerSerial->setText(Bold(info.Name));
  m_AxisCaption->setText(QString::fromStdString(info.AxisCaption));
  for (QDoubleSpinBox* edit : {StartWavEdt, StopWavEdt}) {
    // The band may lie beyond the parent's range (typed in the band dialog); the edits still show it.
    edit->setRange(std::min({info.BandMin, info.X1, info.X2}), std::max({info.BandMax, info.X1, info.X2}));
  }
  StartWavEdt->setValue(info.X1);
  StopWavEdt->setValue(info.X2);
  FactorEdt->setValue(info.Factor);
  m_Loading = false;
  ShowVisible(info.Visible);
}

// ---- FWHM and peak panels --------------------------------------------------------------------------

TFwhmSerieFrm::TFwhmSerieFrm(QWidget* parent) : TBaseFrame(parent) {
  QLabel* title = AddTitle("<FONT size=\"10\"><b>FWHM</b></FONT>");
  spectrometerSerial = AddLabel("spectrometerSerial", QString());
  spectrometerSerial->setTextFormat(Qt::RichText);
  AddRow({title, spectrometerSerial});
  AddRow({AddVisibleCheck(), AddRemoveButton()});
}

void TFwhmSerieFrm::SetSeries(const TSeriesPanelInfo& info) {
  TBaseFrame::SetSeries(info);
  spectrometerSerial->setText(Bold(info.Name));
  ShowVisible(info.Visible);
}

TPeakSeriesFrm::TPeakSeriesFrm(QWidget* parent) : TBaseFrame(parent) {
  m_Title = AddTitle(QString());
  spectrometerSerial = AddLabel("spectrometerSerial", QString());
  spectrometerSerial->setTextFormat(Qt::RichText);
  AddRow({m_Title, spectrometerSerial});
  PeakLabel = AddLabel("PeakLabel", QString());
  PeakLabel->setTextFormat(Qt::PlainText);
  AddRow({PeakLabel});
  AddRow({AddVisibleCheck(), AddRemoveButton()});
}

void TPeakSeriesFrm::SetSeries(const TSeriesPanelInfo& info) {
  TBaseFrame::SetSeries(info);
  m_Title->setText(
      TitleMarkup(info.PeakMode ? "<b><FONT size=\"10\">Peak</FONT></b>" : "<b><FONT size=\"10\">Valley</FONT></b>"));
  spectrometerSerial->setText(Bold(info.Name));
  PeakLabel->setText(QString::fromStdString(PeakLineText(info.PeakMode, info.PerCentimetre, info.PeakX)));
  m_ShownX = info.PeakX;
  ShowVisible(info.Visible);
}

void TPeakSeriesFrm::RefreshFrame(const TSeriesPanelInfo& info) {
  // The text is rebuilt only when the peak has moved; m_ShownX remembers the position last written
  // and is empty until SetSeries has run.
  if (m_ShownX && *m_ShownX == info.PeakX) return;
  PeakLabel->setText(QString::fromStdString(PeakLineText(info.PeakMode, info.PerCentimetre, info.PeakX)));
  m_ShownX = info.PeakX;
}

// ---- the administration window ---------------------------------------------------------------------

TSeriesAdmFrm::TSeriesAdmFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("SeriesAdmFrm");
  setWindowTitle(tr("Graph parameters"));
  auto* layout = new QVBoxLayout(this);
  auto* home = new QHBoxLayout;
  auto* newIntegral = new QPushButton(tr("New Integral Chart Series"), this);
  newIntegral->setObjectName("NewIntegralBtn");
  auto* closeForm = new QPushButton(tr("Close Form"), this);
  closeForm->setObjectName("CloseFormBtn");
  closeForm->setDefault(true);
  auto* closeLoaded = new QPushButton(tr("Close All Loaded Series"), this);
  closeLoaded->setObjectName("CloseAllLoadedBtn");
  home->addWidget(newIntegral);
  home->addWidget(closeForm);
  home->addWidget(closeLoaded);
  home->addStretch(1);
  layout->addLayout(home);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  SeriesPanel = new QWidget(scroll);
  SeriesPanel->setObjectName("SeriesPanel");
  m_Panels = new QVBoxLayout(SeriesPanel);
  m_Panels->setContentsMargins(4, 4, 4, 4);
  m_Panels->setSpacing(4);
  // The stretch stays last in the layout: panels are inserted by position in front of it, which
  // keeps them together at the top when there are few.
  m_Panels->addStretch(1);
  scroll->setWidget(SeriesPanel);
  layout->addWidget(scroll, 1);
  // Wide enough for a panel of its designed width beside the vertical scroll bar.
  resize(540, 480);

  connect(newIntegral, &QPushButton::clicked, this, [this] { NewIntegralClick(); });
  connect(closeForm, &QPushButton::clicked, this, [this] { close(); });
  connect(closeLoaded, &QPushButton::clicked, this, [this] { CloseAllLoadedClick(); });
  // The panels' figures change with new data, which kicks this; at rest it stops.
  m_RefreshTimer = new TRestingTimer(
      kRefreshMs, [this] { RebuildFrames(); }, {}, this);
}

// Detaching takes the window's handlers off the list, which could otherwise call into a destroyed
// window.
TSeriesAdmFrm::~TSeriesAdmFrm() { SetSeriesList(nullptr); }

void TSeriesAdmFrm::SetSeriesList(TSeriesList* list) {
  if (m_List) {
    // Once these return, no notification of the old list runs any more.
    m_List->RemoveOnChange(TNotifyEvent(this, &TSeriesAdmFrm::ListChanged));
    m_List->RemoveOnRemove(TNotifyEvent(this, &TSeriesAdmFrm::ListChanged));
  }
  m_List = list;
  if (m_List) {
    m_List->AddOnChange(TNotifyEvent(this, &TSeriesAdmFrm::ListChanged));
    m_List->AddOnRemove(TNotifyEvent(this, &TSeriesAdmFrm::ListChanged));
  }
  // Each frame keeps its own copy of the list pointer, so it must be changed here too. With null
  // the frames' edits do nothing.
  for (auto& [id, panel] : m_PanelById)
    if (auto* frame = panel->findChild<TBaseFrame*>()) frame->SeriesList = m_List;
}

// Any thread, under the list's lock: only wakes the GUI thread.
void TSeriesAdmFrm::ListChanged(void*) {
  // The flag merges bursts: ten changes before the GUI thread gets to run queue one drain, not
  // ten. The slot is called by its name as text, so renaming it must be done here as well.
  if (!m_DrainQueued.exchange(true)) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void TSeriesAdmFrm::drain() {
  // Cleared before the rebuild, so a change that arrives while the panels are being rebuilt queues
  // another drain and is not lost. A hidden window skips the work because showEvent rebuilds
  // anyway.
  m_DrainQueued = false;
  if (isVisible()) RebuildFrames();
}

void TSeriesAdmFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The flags cover one showing of the window, so they are cleared before the rebuild and
  // hideEvent judges only what happens from here on.
  m_MarkersAdded = false;
  m_Edited = false;
  m_CloseReported = false;
  RebuildFrames();
  m_RefreshTimer->Kick();
}

void TSeriesAdmFrm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  m_RefreshTimer->Stop();
  // Hiding reports at most once per showing. The signal goes out when a marker was added,
  // something was edited here, or the list itself holds a changed series.
  if (m_CloseReported) return;
  m_CloseReported = true;
  if (m_MarkersAdded || m_Edited || AnySeriesChanged()) emit ChartsUpdateNeeded();
}

bool TSeriesAdmFrm::Refreshing() const { return m_RefreshTimer->Ticking(); }

void TSeriesAdmFrm::RefreshSoon() {
  if (isVisible()) m_RefreshTimer->Kick();
}

// The namespace must be written out: inside the class the plain name finds this member and not the
// free function.
bool TSeriesAdmFrm::AnySeriesChanged() const { return m_List && lumetra8::AnySeriesChanged(*m_List); }

void TSeriesAdmFrm::RebuildFrames() {
  if (!m_List) return;
  // The panels are filled from this description of the series and not from the series themselves,
  // so no widget is touched through a pointer into the list.
  const std::vector<TSeriesPanelInfo> panels = DescribePanels(*m_List, Host ? Host->Devices() : nullptr);
  SeriesPanel->setUpdatesEnabled(false);
  int position = 0;
  for (const TSeriesPanelInfo& info : panels) AddOrUpdateFrame(info, position++);
  RemoveOrphanPanels();
  SeriesPanel->setUpdatesEnabled(true);
}

QFrame* TSeriesAdmFrm::FindPanel(int32_t id) const {
  const auto it = m_PanelById.find(id);
  return it == m_PanelById.end() ? nullptr : it->second;
}

// Makes a frame without a parent; AddOrUpdateFrame puts it into its panel, which then owns it. A
// kind without a panel gives null, and the caller adds nothing.
TBaseFrame* TSeriesAdmFrm::MakeFrame(TPanelKind kind) {
  switch (kind) {
    case TPanelKind::Live:
      return new TLiveSerieFrm;
    case TPanelKind::Loaded:
      return new TLoadedSerieFrm;
    case TPanelKind::Merged:
      return new TMergedSeriesFrm;
    case TPanelKind::Integral:
      return new TIntegralSeriesFrm(true);
    case TPanelKind::Average:
      return new TIntegralSeriesFrm(false);
    case TPanelKind::Fwhm:
      return new TFwhmSerieFrm;
    case TPanelKind::Peak:
      return new TPeakSeriesFrm;
    case TPanelKind::None:
      break;
  }
  return nullptr;
}

void TSeriesAdmFrm::AddOrUpdateFrame(const TSeriesPanelInfo& info, int position) {
  if (QFrame* panel = FindPanel(info.Id)) {
    if (auto* frame = panel->findChild<TBaseFrame*>()) frame->RefreshFrame(info);
    // Panels follow the list's order.
    if (m_Panels->indexOf(panel) != position) {
      // Vanished panels are still in the layout at this point. With panels A, B, C and a list of
      // B, C, B moves from 1 to 0, then C from 2 to 1, and A ends up behind them until
      // RemoveOrphanPanels takes it out.
      m_Panels->removeWidget(panel);
      m_Panels->insertWidget(position, panel);
    }
    return;
  }
  TBaseFrame* frame = MakeFrame(info.Panel);
  if (!frame) return;
  WriteDebugLog("TSeriesAdmFrm.AddOrUpdateFrame > add frame for " + info.Key);
  auto* panel = new QFrame(SeriesPanel);
  panel->setObjectName(PanelName(info.Id));
  panel->setProperty("Tag", info.Id);
  panel->setFrameShape(QFrame::Box);
  panel->setLineWidth(1);
  const QColor border = ColourOfWindowsValue(kPanelBorderColour);
  panel->setStyleSheet(QString("QFrame#%1 { border: 1px solid %2; }").arg(PanelName(info.Id), border.name()));
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  frame->setParent(panel);
  frame->setObjectName(QString("SerieFrame%1").arg(info.Id));
  panelLayout->addWidget(frame);
  frame->Host = Host;
  frame->OnRemoveSeries = [this](int32_t id) { RemoveSeries(id); };
  frame->OnEdited = [this] { m_Edited = true; };
  // SetSeries comes first because it gives the frame its id and first values. RefreshFrame follows
  // to fill what some kinds leave out of SetSeries, such as a live panel's name and range.
  frame->SetSeries(info);
  frame->SeriesList = m_List;
  m_Panels->insertWidget(position, panel);
  m_PanelById[info.Id] = panel;
  frame->RefreshFrame(info);
}

// Works in two steps: the ids still in the list are gathered under its lock, then the widgets are
// removed without it. With no list set nothing counts as present and all panels go. Returns the
// number of panels left.
int TSeriesAdmFrm::RemoveOrphanPanels() {
  std::set<int32_t> present;
  if (m_List) {
    TSeriesListLock lock(*m_List);
    for (const auto& [id, panel] : m_PanelById)
      if (m_List->FindSeries(id)) present.insert(id);
  }
  for (auto it = m_PanelById.begin(); it != m_PanelById.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    QFrame* panel = it->second;
    // Erasing returns the next iterator, so the loop goes on without using the erased one.
    it = m_PanelById.erase(it);
    m_Panels->removeWidget(panel);
    panel->hide();
    // The panel lives on until the event loop deletes it; without a name it cannot be found in
    // place of a new panel for the same id.
    panel->setObjectName(QString());
    // The removal may come from a button inside this very panel.
    panel->deleteLater();
  }
  return int(m_PanelById.size());
}

void TSeriesAdmFrm::RemoveSeries(int32_t id) {
  if (!m_List) return;
  m_List->RemoveSeries(id);
  // Counts as an edit, so the charts are told when the window hides. The panel is taken away at
  // once and does not wait for the list's queued notification.
  m_Edited = true;
  RemoveOrphanPanels();
}

void TSeriesAdmFrm::NewIntegralClick() {
  if (!m_List) return;
  TSelectSerieForm picker(this);
  picker.SetLiveOnly(false);
  const std::optional<int32_t> chosen = ChooseSeries(picker, *m_List);
  if (!chosen) return;
  TBandMarkerOptions options;
  {
    TSeriesListLock lock(*m_List);
    // The list was not locked while the user was choosing, so the series may have gone and is
    // looked up again.
    const TSeriesInfo* s = m_List->FindSeries(*chosen);
    if (!s) return;
    const auto& wl = s->Spectrum.Wavelength;
    const size_t first = s->Spectrum.MeasConfig.m_StartPixel;
    const size_t last = s->Spectrum.MeasConfig.m_StopPixel;
    // An empty or reversed pixel range, or one that ends beyond the wavelengths, is refused before
    // either end is used as an index.
    if (first > last || last >= wl.size()) return;
    options.ParentId = s->Id;
    options.WavenumberAxis = s->WavenumberAxis;
    // Wavenumbers run against wavelengths, so the ends swap: 500 to 1000 nm becomes 1e7 / 1000 =
    // 10000 to 1e7 / 500 = 20000 cm^-1.
    options.Start = s->WavenumberAxis ? 1e7 / wl[last] : wl[first];
    options.Stop = s->WavenumberAxis ? 1e7 / wl[first] : wl[last];
    options.Factor = 1;
  }
  // A negative result means no marker was added, and the window is left as it was. The call is
  // made after the block above has released the lock.
  if (m_List->AddIntegralMarker(options) < 0) return;
  RebuildFrames();
  m_MarkersAdded = true;
}

void TSeriesAdmFrm::CloseAllLoadedClick() {
  if (!m_List) return;
  // The ids are gathered first and the series removed afterwards, because removing while walking
  // Items would change the list under the loop. Series of other kinds, such as live ones, are not
  // picked.
  std::vector<int32_t> loaded;
  {
    TSeriesListLock lock(*m_List);
    const auto& items = m_List->Items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if ((*it)->Kind == TSeriesKind::skFile || (*it)->Kind == TSeriesKind::skMergedFile) loaded.push_back((*it)->Id);
  }
  for (int32_t id : loaded) m_List->RemoveSeries(id);
  if (!loaded.empty()) m_Edited = true;
  RemoveOrphanPanels();
}

}  // namespace lumetra8
