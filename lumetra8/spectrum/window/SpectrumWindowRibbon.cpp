// The spectrum window's ribbon: three pages of groups, each group built by its own function, and the
// chart's pop-up menu. The handlers live with the window (SpectrumWindow.cpp); here only widgets are
// made and connected, in the order the tab chain and the tests rely on.

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "SharedSource/ToolBarOverflow.h"
#include "SharedSource/NumberFields.h"
#include "spectrum/window/ChartPictures.h"
#include "spectrum/window/SpectrumModes.h"
#include "spectrum/window/SpectrumWindow.h"

namespace lumetra8 {

// Appends a page to the stack and its tab to the tab bar in one step, so a page and its tab share
// an index as long as nothing else adds to either. The returned bar is empty; the Build functions
// fill it through AddGroup.
QToolBar* TfrmMDIChild::AddRibbonPage(const QString& title) {
  auto* bar = new QToolBar(m_RibbonPages);
  // The ampersand marks the keyboard shortcut in the tab's title and has no place in an object
  // name: "&Home" gives "HomePage". The removal works on a copy, because the tab below still needs
  // the original title.
  bar->setObjectName(QString(title).remove('&') + "Page");
  m_RibbonPages->addWidget(bar);
  m_RibbonTabs->addTab(title);
  // A window narrower than a page (a laptop's screen beside the device panels) reaches the groups
  // that do not fit through the page's "»" menu.
  OfferHiddenWidgetsInOverflow(*bar);
  return bar;
}

// Makes the frame of a group and hands back only the inner grid. The grid is nested in the group's
// own layout, so its parentWidget() is the group; AddButton, AddCheck and the Build functions use
// that to give new controls their parent. An empty caption still makes a caption label, just
// without text.
QGridLayout* TfrmMDIChild::AddGroup(QToolBar* bar, const QString& name, const QString& caption) {
  // A ribbon group: its controls in up to three rows above its caption, so that a 1600-pixel window
  // shows every group of a page.
  auto* group = new QWidget(bar);
  group->setObjectName(name);
  // As wide as its controls: a tool bar hands spare room to groups that may grow.
  group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(group);
  layout->setContentsMargins(2, 2, 2, 0);
  layout->setSpacing(0);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(0);
  layout->addLayout(grid);
  // Spare height collects between the controls and the caption, which keeps the caption at the
  // bottom edge even in a group with a single row.
  layout->addStretch(1);
  auto* title = new QLabel(caption, group);
  title->setObjectName(name + "Caption");
  title->setAlignment(Qt::AlignHCenter);
  // The caption is drawn in the colour of disabled text, to stand back behind the controls, while
  // the label itself stays enabled. palette() gives a copy, so the change only takes effect
  // through setPalette.
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
  title->setPalette(palette);
  layout->addWidget(title);
  // Separators stand between groups only: the bar has no actions yet when its first group arrives,
  // and addWidget below adds one for each group.
  if (!bar->actions().isEmpty()) bar->addSeparator();
  bar->addWidget(group);
  return grid;
}

// Makes a flat text button in a cell of a grid from AddGroup. It connects nothing; the caller does
// that. The object name matters beyond styling, since SetHints finds its controls by it.
QToolButton* TfrmMDIChild::AddButton(QGridLayout* group, int row, int column, const QString& name,
                                     const QString& caption) {
  auto* button = new QToolButton(group->parentWidget());
  button->setObjectName(name);
  button->setText(caption);
  button->setAutoRaise(true);
  // Buttons stretch to the width of their grid column, so the ones stacked in a column are all as
  // wide as the widest. The group's own fixed width policy keeps this from spreading across the
  // page.
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  group->addWidget(button, row, column);
  return button;
}

// The check box counterpart of AddButton. The box starts unchecked and unconnected, so a caller
// can set its first state before connecting without running a handler.
QCheckBox* TfrmMDIChild::AddCheck(QGridLayout* group, int row, int column, const QString& name,
                                  const QString& caption) {
  auto* box = new QCheckBox(caption, group->parentWidget());
  box->setObjectName(name);
  group->addWidget(box, row, column);
  return box;
}

// Sets the tool tips from one table, looking the controls up by object name among the window's
// descendants. It can therefore only run once the groups are built, and renaming a control means
// changing its entry here too.
void TfrmMDIChild::SetHints() {
  // Hint title in bold, its note below.
  const struct {
    // The object name of the control, compared exactly. The title and note beside it are only
    // marked for translation in the table; the lookup itself happens in the loop below.
    const char* control;
    const char* title;
    // Null when the title says enough; the tool tip then has a single line.
    const char* note;
  } hints[] = {
      {"OpenBtn", QT_TR_NOOP("Open Lumetra 8 spectrum files"), nullptr},
      {"Open2Btn", QT_TR_NOOP("Open Lumetra 8 spectrum files"), nullptr},
      {"SaveBtn", QT_TR_NOOP("Save Lumetra 8 spectra"), nullptr},
      {"Save2Btn", QT_TR_NOOP("Save Lumetra 8 spectra"), nullptr},
      {"ImportV7Btn", QT_TR_NOOP("Import Lumetra 7 files"), nullptr},
      {"OpenSeriesBtn", QT_TR_NOOP("Show Legend"), QT_TR_NOOP("Show the legend of the series currently in the chart")},
      {"ScopeModeBtn", QT_TR_NOOP("Scope Mode"), QT_TR_NOOP("Switch to Scope Mode")},
      {"ScopeDarkModeBtn", QT_TR_NOOP("Scope minus Dark Mode"), QT_TR_NOOP("Switch to Scope Mode Corrected for Dark")},
      {"AbsorbanceModeBtn", QT_TR_NOOP("Absorbance Mode"), QT_TR_NOOP("Switch to Absorbance Mode")},
      {"TransmittanceModeBtn", QT_TR_NOOP("Transmittance Mode"), QT_TR_NOOP("Switch to Transmittance Mode")},
      {"ReflectanceModeBtn", QT_TR_NOOP("Reflectance Mode"), QT_TR_NOOP("Switch to Reflectance Mode")},
      {"IrradianceModeBtn", QT_TR_NOOP("Absolute Irradiance Mode"), QT_TR_NOOP("Switch to Absolute Irradiance Mode")},
      {"RelIrradModeBtn", QT_TR_NOOP("Relative Irradiance Mode"), QT_TR_NOOP("Switch to Relative Irradiance Mode")},
      {"AutoScaleYBtn", QT_TR_NOOP("Auto Scale Y-Axis"), QT_TR_NOOP("Adapt the Y-Axis to the values present")},
      {"GraphicResetBtn", QT_TR_NOOP("Graphic Reset"), QT_TR_NOOP("Zoom out the graph to the maximum values")},
      {"PresetScaleBtn", QT_TR_NOOP("Preset Scale"), QT_TR_NOOP("Goto the Preset Scale")},
      {"ExportBtn", QT_TR_NOOP("Export Spectral Data"), QT_TR_NOOP("Export Data to Different Formats")},
      {"CopyBtn", QT_TR_NOOP("Copy Graph to Clipboard"), nullptr},
      {"SaveAsBtn", QT_TR_NOOP("Export Graph"), nullptr},
      {"PrintBtn", QT_TR_NOOP("Print Graph"), nullptr},
      {"MagnifyOnBtn", QT_TR_NOOP("Switch On Magnify Tool"),
       QT_TR_NOOP("Select this option to switch on the magnifying tool")},
      {"MagnifyOffBtn", QT_TR_NOOP("Switch Off Magnify Tool"),
       QT_TR_NOOP("Select this option to switch off the magnifying tool")},
      {"CursorBtn", QT_TR_NOOP("Assign Cursor"), QT_TR_NOOP("Select the chart series that will show a cursor")},
      {"CursorToolOkBtn", QT_TR_NOOP("Set Cursor"), QT_TR_NOOP("Set Cursor to Selected Wavelength")},
      {"ScopeChartNameBtn", QT_TR_NOOP("Rename Scope Window"), QT_TR_NOOP("Rename Scope Window")},
      {"NoneRBtn", QT_TR_NOOP("Select this option to turn splining and derivatives OFF"), nullptr},
      {"SplineRBtn", QT_TR_NOOP("Select this option to show splining"), nullptr},
      {"FirstDerivRBtn", QT_TR_NOOP("Select this option to show the first derivative"), nullptr},
      {"SecondDerivRBtn", QT_TR_NOOP("Select this option to show the second derivative"), nullptr},
  };
  for (const auto& hint : hints) {
    auto* control = findChild<QWidget*>(hint.control);
    // A name without a control is passed over silently, so a misspelt entry shows up only as a
    // missing tool tip.
    if (!control) continue;
    // The tool tip is rich text, so the translated words are escaped to keep characters such as &
    // and < from being read as markup. The Scope Mode entry becomes "<b>Scope Mode</b><br>Switch
    // to Scope Mode" when untranslated.
    QString text = "<b>" + tr(hint.title).toHtmlEscaped() + "</b>";
    if (hint.note) text += "<br>" + tr(hint.note).toHtmlEscaped();
    control->setToolTip(text);
  }
}

// Hides or shows the pages and leaves the tabs alone, so there is still something to click to
// bring the ribbon back. The menu's check mark is set here too, so that both agree whoever asks
// for the change.
void TfrmMDIChild::SetRibbonMinimised(bool minimised) {
  m_RibbonPages->setVisible(!minimised);
  // setChecked sends toggled but not triggered, and the menu entry is connected to triggered, so
  // this does not call MinimiseRibbonClick again.
  m_MinimiseRibbon->setChecked(minimised);
}

// Asks whether the pages themselves were hidden. isVisible() would also be false while the whole
// window is not on the screen, and would report a minimised ribbon by mistake.
bool TfrmMDIChild::RibbonMinimised() const { return m_RibbonPages->isHidden(); }

// Builds everything once, into the tab bar and page stack, which have to exist by then. The order
// is part of the result: it fixes the tab indexes and the places of the groups on their page, and
// some groups extend button lists that an earlier group started. A second call would append all
// the pages again.
void TfrmMDIChild::BuildRibbon() {
  QToolBar* home = AddRibbonPage("&Home");
  QToolBar* file = AddRibbonPage("&File");
  QToolBar* tools = AddRibbonPage("&Tools");
  BuildRibbonMenu();

  BuildLegendGroup(home);
  BuildMeasureModeGroup(home);
  BuildScaleGroup(home);
  BuildDisplayGroup(home);
  BuildPostProcessingGroup(home);
  // Has to come before BuildFileDataGroup: this one assigns m_SaveButtons, the other appends to
  // it.
  BuildHomeDataGroup(home);

  // Has to come before BuildGraphGroup, for the same reason with m_OutputButtons.
  BuildFileDataGroup(file);
  BuildGraphGroup(file);
  BuildLiveOutputGroup(file);

  BuildMagnifyGroup(tools);
  BuildCursorGroup(tools);
  BuildNameGroup(tools);
  BuildBaseLineGroup(tools);
  BuildShowLegendGroup(tools);
  BuildNewIntegralGroup(tools);

  BuildChartMenu();
  m_RibbonTabs->setCurrentIndex(0);
  // Comes after all the groups, because it looks up finished controls by name.
  SetHints();
}

void TfrmMDIChild::BuildRibbonMenu() {
  // The ribbon's own pop-up menu.
  m_RibbonTabs->setContextMenuPolicy(Qt::CustomContextMenu);
  // The window owns the menu. It is only filled here; it is opened in answer to the tab bar's
  // context menu request.
  m_RibbonMenu = new QMenu(this);
  m_RibbonMenu->setObjectName("RibbonPopupMenu");
  m_MinimiseRibbon = m_RibbonMenu->addAction(tr("Minimize the ribbon"));
  m_MinimiseRibbon->setObjectName("MenuItem1");
  m_MinimiseRibbon->setCheckable(true);
  // Qt has already flipped the check mark when triggered arrives, so the handler runs with the
  // entry in its new state. Changes made by SetRibbonMinimised do not arrive here.
  connect(m_MinimiseRibbon, &QAction::triggered, this, [this] { MinimiseRibbonClick(); });
  // The tab bar sends this signal only because of the custom context menu policy set above. The
  // position that comes with it is in the tab bar's own coordinates.
  connect(m_RibbonTabs, &QWidget::customContextMenuRequested, this, &TfrmMDIChild::RibbonMenuRequested);
  // A minimised ribbon comes back when one of its tabs is clicked.
  connect(m_RibbonTabs, &QTabBar::tabBarClicked, this, &TfrmMDIChild::RibbonTabClicked);
}

// ---- Home page ----------------------------------------------------------------------------------------

void TfrmMDIChild::BuildLegendGroup(QToolBar* home) {
  QGridLayout* legend = AddGroup(home, "LegendGroup", QString());
  connect(AddButton(legend, 0, 0, "OpenSeriesBtn", tr("Legend")), &QToolButton::clicked, this,
          [this] { OpenSeriesBtnClick(); });
}

// Makes one checkable button for each measure mode, from the mode table, and keeps it under the
// mode's number. No button group ties them together: a click flips only the button clicked, so the
// others have to be brought into line through m_ModeButtons.
void TfrmMDIChild::BuildMeasureModeGroup(QToolBar* home) {
  QGridLayout* modes = AddGroup(home, "MeasureModeGroup", tr("Measure Mode"));
  for (int mode = 0; mode < kMeasureModeCount; ++mode) {
    const TMeasureModeInfo& info = MeasureModeInfo(mode);
    // Fills the grid column by column, four modes to a column: mode 3 goes to row 3 of column 0,
    // mode 5 to row 1 of column 1.
    QToolButton* b = AddButton(modes, mode % 4, mode / 4, info.ButtonName, tr(info.Name));
    b->setCheckable(true);
    // Mode 0 is the one shown as chosen in a new window. This only sets the button; SelectMode is
    // not called while building.
    b->setChecked(mode == 0);
    // The mode is captured by value, as the loop variable is gone when the click comes. clicked is
    // sent for the user's clicks but not for setChecked, so code can correct the buttons without
    // selecting a mode again.
    connect(b, &QToolButton::clicked, this, [this, mode] { SelectMode(mode, true); });
    m_ModeButtons[mode] = b;
  }
}

void TfrmMDIChild::BuildScaleGroup(QToolBar* home) {
  QGridLayout* scale = AddGroup(home, "ScaleOptionsGroup", tr("Scale Options"));
  QToolButton* preset = AddButton(scale, 0, 0, "PresetScaleBtn", tr("Preset Scale"));
  // setMenu does not take ownership of a menu; the button as parent is what frees it. The other
  // button menus on the ribbon follow the same pattern.
  auto* presetMenu = new QMenu(preset);
  connect(presetMenu->addAction(tr("Edit")), &QAction::triggered, this, [this] { EditClick(); });
  QAction* saveScale = presetMenu->addAction(tr("Save Current Scale"));
  connect(saveScale, &QAction::triggered, this, [this] { SaveCurrentScaleClick(); });
  preset->setMenu(presetMenu);
  // Splits the button: its arrow opens the menu with Edit and Save Current Scale, while a click on
  // the rest sends clicked and goes to PresetScaleBtnClick.
  preset->setPopupMode(QToolButton::MenuButtonPopup);
  connect(preset, &QToolButton::clicked, this, [this] { PresetScaleBtnClick(); });
  connect(AddButton(scale, 1, 0, "GraphicResetBtn", tr("Graphic Reset")), &QToolButton::clicked, this,
          [this] { GraphicResetBtnClick(); });
  // Carries the same caption as a check box in the Display group, but is a plain button with a
  // handler of its own. The object names, AutoScaleYBtn and AutoScaleYAxisCheckBox, tell the two
  // apart.
  connect(AddButton(scale, 2, 0, "AutoScaleYBtn", tr("Auto Scale Y-Axis")), &QToolButton::clicked, this,
          [this] { AutoScaleYAxisBtnClick(); });
}

// Places nine check boxes in three columns of three, filled downwards. They are connected through
// toggled, which is also sent when code changes a box, so setting one of these members from
// elsewhere runs its handler unless its signals are blocked.
void TfrmMDIChild::BuildDisplayGroup(QToolBar* home) {
  QGridLayout* display = AddGroup(home, "DisplayGroup", tr("Display"));
  m_Grid = AddCheck(display, 0, 0, "GridCheck", tr("Grid"));
  // Checked before the connection is made, so that building the ribbon does not call
  // GridCheckClick.
  m_Grid->setChecked(true);
  connect(m_Grid, &QCheckBox::toggled, this, &TfrmMDIChild::GridCheckClick);
  m_VisibleSpectrum = AddCheck(display, 1, 0, "VisibleSpectrumCheck", tr("Visible Spectrum"));
  connect(m_VisibleSpectrum, &QCheckBox::toggled, this, &TfrmMDIChild::VisibleSpectrumCheckClick);
  m_Logarithmic = AddCheck(display, 2, 0, "LogarithmicCheck", tr("Logarithmic"));
  // The lambda drops the new state that toggled carries, so this handler is not told it. The same
  // holds for the wave number and X-axis boxes below.
  connect(m_Logarithmic, &QCheckBox::toggled, this, [this] { LogarithmicCheckClick(); });
  m_PhotonDensity = AddCheck(display, 0, 1, "PhotonDensityCheck", tr("Photon Density"));
  connect(m_PhotonDensity, &QCheckBox::toggled, this, &TfrmMDIChild::PhotonDensityCheckClick);
  // The object name says nothing about the purpose, but it is the one by which the box can be
  // found.
  m_HideChart = AddCheck(display, 1, 1, "AdvOfficeCheckBox1", tr("Hide Chart"));
  connect(m_HideChart, &QCheckBox::toggled, this, &TfrmMDIChild::HideChartCheckClick);
  m_AutoScaleY = AddCheck(display, 2, 1, "AutoScaleYAxisCheckBox", tr("Auto Scale Y-Axis"));
  connect(m_AutoScaleY, &QCheckBox::toggled, this, &TfrmMDIChild::AutoScaleYAxisCheckClick);
  m_UvRegions = AddCheck(display, 0, 2, "UvRegionsCheck", tr("UV Regions"));
  connect(m_UvRegions, &QCheckBox::toggled, this, &TfrmMDIChild::UvRegionsCheckClick);
  m_WaveNumbers = AddCheck(display, 1, 2, "WaveNumberCheck", tr("Wave Numbers"));
  connect(m_WaveNumbers, &QCheckBox::toggled, this, [this] { WaveNumberCheckClick(); });
  m_InvertX = AddCheck(display, 2, 2, "InvertXAxisCheck", tr("Invert X-Axis"));
  connect(m_InvertX, &QCheckBox::toggled, this, [this] { InvertXAxisCheckClick(); });
}

// Makes four radio buttons of which exactly one is on. Each click passes its mode and its log text
// to PostProcessingClick.
void TfrmMDIChild::BuildPostProcessingGroup(QToolBar* home) {
  QGridLayout* postGroup = AddGroup(home, "PostProcessingGroup", tr("Post Processing"));
  // A button group is exclusive by default, which gives the one-of-four behaviour. It is no widget
  // and takes no place in the layout; the window owns it.
  auto* post = new QButtonGroup(this);
  const struct {
    const char* name;
    const char* caption;
    TPostProcessing mode;
    // Null for None, so PostProcessingClick is called without a log text in that case.
    const char* log;
  } posts[] = {
      {"NoneRBtn", "None", TPostProcessing::None, nullptr},
      {"SplineRBtn", "Splining", TPostProcessing::Spline, "USER ACTION: SPLINE ON/OFF BUTTON CLICKED"},
      {"FirstDerivRBtn", "First Derivative", TPostProcessing::FirstDerivative,
       "USER ACTION: FIRST DERIVATIVE RADIO BUTTON CLICKED"},
      {"SecondDerivRBtn", "Second Derivative", TPostProcessing::SecondDerivative,
       "USER ACTION: SECOND DERIVATIVE RADIO BUTTON CLICKED"},
  };
  // Runs parallel to the table above: entry i here receives the button made from entry i there. A
  // new choice needs a line in both and a higher loop bound.
  QRadioButton** targets[] = {&m_None, &m_Spline, &m_FirstDeriv, &m_SecondDeriv};
  for (int i = 0; i < 4; ++i) {
    auto* radio = new QRadioButton(tr(posts[i].caption), postGroup->parentWidget());
    radio->setObjectName(posts[i].name);
    // Two rows, filled downwards: None and Splining in column 0, then First Derivative (i = 2) at
    // row 0 of column 1 and Second Derivative below it.
    postGroup->addWidget(radio, i % 2, i / 2);
    post->addButton(radio);
    *targets[i] = radio;
    // The mode and the log pointer are copied out because the table is a local that is gone when a
    // click arrives. The pointer stays valid, as it points to a string literal.
    const TPostProcessing mode = posts[i].mode;
    const char* log = posts[i].log;
    connect(radio, &QRadioButton::clicked, this, [this, mode, log] { PostProcessingClick(mode, log); });
  }
  // Selected after connecting, yet without running PostProcessingClick: setChecked does not send
  // clicked.
  m_None->setChecked(true);
}

void TfrmMDIChild::BuildHomeDataGroup(QToolBar* home) {
  QGridLayout* homeData = AddGroup(home, "SpectralDataGroup", tr("Spectral Data"));
  QToolButton* open = AddButton(homeData, 0, 0, "OpenBtn", tr("Open"));
  connect(open, &QToolButton::clicked, this, [this] { OpenClick(); });
  QToolButton* save = AddButton(homeData, 1, 0, "SaveBtn", tr("Save"));
  connect(save, &QToolButton::clicked, this, [this] { SaveBtn1Click(); });
  // An assignment, which starts the list afresh; the Save button of the File page is appended
  // later.
  m_SaveButtons = {save};
}

// ---- File page ----------------------------------------------------------------------------------------

void TfrmMDIChild::BuildFileDataGroup(QToolBar* file) {
  QGridLayout* fileData = AddGroup(file, "FileSpectralDataGroup", tr("Spectral Data"));
  connect(AddButton(fileData, 0, 0, "Open2Btn", tr("Open")), &QToolButton::clicked, this, [this] { OpenClick(); });
  connect(AddButton(fileData, 1, 0, "ImportV7Btn", tr("Import V7")), &QToolButton::clicked, this,
          [this] { LoadV7BtnClick(); });
  // Does the same as the Save button on the Home page. Both are kept in m_SaveButtons so that they
  // can be switched together.
  QToolButton* save2 = AddButton(fileData, 2, 0, "Save2Btn", tr("Save"));
  connect(save2, &QToolButton::clicked, this, [this] { SaveBtn1Click(); });
  QToolButton* exportBtn = AddButton(fileData, 0, 1, "ExportBtn", tr("Export"));
  auto* exportMenu = new QMenu(exportBtn);
  BuildExportMenu(exportMenu);
  exportBtn->setMenu(exportMenu);
  // Pressing the button opens the menu at once and sends no clicked, which is why only the menu's
  // entries need handlers.
  exportBtn->setPopupMode(QToolButton::InstantPopup);
  m_SettingsButton = AddButton(fileData, 1, 1, "SettingsButton", tr("Export Settings"));
  connect(m_SettingsButton, &QToolButton::clicked, this, [this] { SettingsButtonClick(); });
  // An explicit hide lasts when the window is shown later, so the button stays out of sight until
  // code shows it through the member. The layout gives no room to a hidden button.
  m_SettingsButton->setVisible(false);
  m_SaveButtons.push_back(save2);
  // Starts the list with Export alone; BuildGraphGroup adds its three buttons behind it.
  m_OutputButtons = {exportBtn};
}

// Makes the buttons that copy, save and print the chart, and appends them to m_OutputButtons. If
// it ran before BuildFileDataGroup, the assignment there would drop them again.
void TfrmMDIChild::BuildGraphGroup(QToolBar* file) {
  QGridLayout* graph = AddGroup(file, "GraphGroup", tr("Graph"));
  QToolButton* copy = AddButton(graph, 0, 0, "CopyBtn", tr("Copy"));
  connect(copy, &QToolButton::clicked, this, [this] { CopyToClipboardBtnClick(); });
  QToolButton* saveAs = AddButton(graph, 1, 0, "SaveAsBtn", tr("Save As"));
  auto* pictureMenu = new QMenu(saveAs);
  // Stands outside the table below because it has its own handler instead of going through
  // ExportGraph with a picture format.
  connect(pictureMenu->addAction(tr("Rich Text Format (*.rtf)")), &QAction::triggered, this,
          [this] { SaveGraphRTFClick(); });
  const struct {
    const char* caption;
    TPictureFormat format;
  } pictures[] = {{"Windows Bitmap (*.bmp)", TPictureFormat::Bmp},
                  {"Compressed bitmap (*.jpg)", TPictureFormat::Jpeg},
                  {"Portable Network Graphics  (*.png)", TPictureFormat::Png},
                  {"Acrobat Reader (*.pdf)", TPictureFormat::Pdf},
                  {"Scalable Vector Graphics (*.svg)", TPictureFormat::Svg}};
  for (const auto& p : pictures) {
    // Copied to a plain int and captured by value, since p refers into a table that is gone when
    // the entry is chosen.
    const int format = static_cast<int>(p.format);
    connect(pictureMenu->addAction(tr(p.caption)), &QAction::triggered, this, [this, format] { ExportGraph(format); });
  }
  saveAs->setMenu(pictureMenu);
  saveAs->setPopupMode(QToolButton::InstantPopup);
  QToolButton* print = AddButton(graph, 2, 0, "PrintBtn", tr("Print"));
  connect(print, &QToolButton::clicked, this, [this] { PrintBtnClick(); });
  // After "Export": the order in which the output buttons are switched together.
  m_OutputButtons.insert(m_OutputButtons.end(), {saveAs, copy, print});
}

// These two buttons are not added to m_OutputButtons, so switching that list leaves them as they
// are.
void TfrmMDIChild::BuildLiveOutputGroup(QToolBar* file) {
  QGridLayout* live = AddGroup(file, "LiveOutputGroup", tr("Live Output"));
  connect(AddButton(live, 0, 0, "LiveOutputToExcel", tr("Excel")), &QToolButton::clicked, this,
          [this] { LiveOutputToExcelClick(); });
  connect(AddButton(live, 1, 0, "SavePeriodicallyBtn", tr("To File")), &QToolButton::clicked, this,
          [this] { SavePeriodicallyBtnClick(); });
}

// ---- Tools page ---------------------------------------------------------------------------------------

void TfrmMDIChild::BuildMagnifyGroup(QToolBar* tools) {
  QGridLayout* magnify = AddGroup(tools, "MagnifyGroup", tr("Magnify Tool"));
  QToolButton* magnifyOn = AddButton(magnify, 0, 0, "MagnifyOnBtn", tr("On"));
  QToolButton* magnifyOff = AddButton(magnify, 1, 0, "MagnifyOffBtn", tr("Off"));
  auto* percent = new QMenu(magnifyOn);
  // Nine entries, from 10 % to 90 % in steps of ten; 40 % is ticked at first.
  for (int p = 10; p <= 90; p += 10) {
    QAction* a = percent->addAction(QString("%1 %").arg(p));
    // The entries are checkable but share no action group, so Qt does not clear the old tick when
    // another one is chosen; that has to be done in code.
    a->setCheckable(true);
    a->setChecked(p == 40);
    connect(a, &QAction::triggered, this, [this, p] { MagnificationClick(p); });
  }
  magnifyOn->setMenu(percent);
  magnifyOn->setPopupMode(QToolButton::MenuButtonPopup);
  connect(magnifyOn, &QToolButton::clicked, this, [this] { MagnifyOnBtnClick(); });
  connect(magnifyOff, &QToolButton::clicked, this, [this] { MagnifyOffBtnClick(); });
}

void TfrmMDIChild::BuildCursorGroup(QToolBar* tools) {
  QGridLayout* cursor = AddGroup(tools, "CursorGroup", tr("Cursor Tool"));
  m_CursorLabel = new QLabel(tr("Set cursor wavelength [nm]"), cursor->parentWidget());
  m_CursorLabel->setObjectName("CursorLabel");
  // Spans both columns, above the Assign Cursor button and above the row with the number field and
  // OK.
  cursor->addWidget(m_CursorLabel, 0, 0, 1, 2);
  QToolButton* cursorBtn = AddButton(cursor, 1, 0, "CursorBtn", tr("Assign Cursor"));
  m_CursorMenu = new QMenu(cursorBtn);
  m_CursorMenu->setObjectName("AssignCursorMenu");
  cursorBtn->setMenu(m_CursorMenu);
  cursorBtn->setPopupMode(QToolButton::InstantPopup);
  // The menu is refilled each time just before it opens, so it need not be kept up to date in
  // between.
  connect(m_CursorMenu, &QMenu::aboutToShow, this, [this] { RebuildCursorMenu(); });
  m_CursorX = NewNumberField(cursor->parentWidget());
  m_CursorX->setObjectName("CursorXSpinEdit");
  // The decimals come first because a spin box rounds its limits to them. One decimal also matches
  // the step of 0.1 below.
  m_CursorX->setDecimals(1);
  m_CursorX->setRange(0, 1e6);
  m_CursorX->setSingleStep(0.1);
  // The field and its OK button both start disabled and have to be enabled together before a
  // cursor position can be entered.
  m_CursorX->setEnabled(false);
  cursor->addWidget(m_CursorX, 2, 0);
  m_CursorOk = AddButton(cursor, 2, 1, "CursorToolOkBtn", tr("OK"));
  m_CursorOk->setEnabled(false);
  connect(m_CursorOk, &QToolButton::clicked, this, [this] { CursorOKBtnClick(); });
  // Fills the menu once before it is first opened. It comes last, when the menu, the field and the
  // OK button all exist.
  RebuildCursorMenu();
}

void TfrmMDIChild::BuildNameGroup(QToolBar* tools) {
  QGridLayout* name = AddGroup(tools, "NameGroup", tr("Name"));
  QToolButton* rename = AddButton(name, 0, 0, "ScopeChartNameBtn", tr("Spectrum Chart Name"));
  connect(rename, &QToolButton::clicked, this, [this] { ScopeChartNameBtnClick(); });
}

void TfrmMDIChild::BuildBaseLineGroup(QToolBar* tools) {
  QGridLayout* baseLine = AddGroup(tools, "BaseLineGroup", tr("Base line"));
  // Neither button is checkable, so the ribbon itself does not show whether the base line is on.
  QToolButton* baseOn = AddButton(baseLine, 0, 0, "BaseLineOnBtn", tr("On"));
  QToolButton* baseOff = AddButton(baseLine, 1, 0, "BaseLineOffBtn", tr("Off"));
  // Either button toggles the base line.
  connect(baseOn, &QToolButton::clicked, this, [this] { BaseLineBtnClick(); });
  connect(baseOff, &QToolButton::clicked, this, [this] { BaseLineBtnClick(); });
}

void TfrmMDIChild::BuildShowLegendGroup(QToolBar* tools) {
  QGridLayout* legendTools = AddGroup(tools, "ShowLegendGroup", tr("Legend"));
  // Starts unchecked. As the box is connected through toggled, setting it from code also runs
  // ShowLegendBoxClick.
  m_ShowLegend = AddCheck(legendTools, 0, 0, "ShowLegendBox", tr("Show Legend"));
  connect(m_ShowLegend, &QCheckBox::toggled, this, &TfrmMDIChild::ShowLegendBoxClick);
}

void TfrmMDIChild::BuildNewIntegralGroup(QToolBar* tools) {
  QGridLayout* integral = AddGroup(tools, "NewIntegralGroup", QString());
  connect(AddButton(integral, 0, 0, "NewButton", tr("New Integral")), &QToolButton::clicked, this,
          [this] { NewIntegralClick(); });
}

// ---- the chart's pop-up menu ----------------------------------------------------------------------------

void TfrmMDIChild::BuildChartMenu() {
  // Owned by the window and built once; it is only filled here, not opened.
  m_ChartMenu = new QMenu(this);
  m_ChartMenu->setObjectName("ChartPopupMenu");
  // ChartMenuX() is called when the entry is chosen, not while the menu is built, so each use gets
  // the position that holds at that moment. Find Valley and FWHM work the same way and differ only
  // in the action passed to MarkerAction.
  connect(m_ChartMenu->addAction(tr("Find Peak")), &QAction::triggered, this,
          [this] { MarkerAction(int(TClickAction::FindPeak), ChartMenuX()); });
  connect(m_ChartMenu->addAction(tr("Find Valley")), &QAction::triggered, this,
          [this] { MarkerAction(int(TClickAction::FindValley), ChartMenuX()); });
  connect(m_ChartMenu->addAction(tr("FWHM")), &QAction::triggered, this,
          [this] { MarkerAction(int(TClickAction::Fwhm), ChartMenuX()); });
  // From here on the handlers are called without a chart position, unlike the three marker entries
  // above.
  connect(m_ChartMenu->addAction(tr("Integral")), &QAction::triggered, this, [this] { AddIntegralClick(); });
  connect(m_ChartMenu->addAction(tr("Average")), &QAction::triggered, this, [this] { AddAverageClick(); });
  connect(m_ChartMenu->addAction(tr("Clear all")), &QAction::triggered, this, [this] { ClearAllClick(); });
}

}  // namespace lumetra8
