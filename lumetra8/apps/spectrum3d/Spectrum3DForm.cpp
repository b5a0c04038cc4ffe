/*
 * Shows a burst of scans as a 3D surface above two linked 2D slices, one scan over wavelength and
 * one pixel over the measurements. Scans are taken from the chosen device into m_Source, Recompute
 * derives m_Shown from them for the current mode, and the drawing methods read m_Shown through the
 * limits in m_Ranges and the selection in m_SelMeas and m_SelPixel. Pixel and measurement limits
 * must therefore be set before a redraw. The surface is optional: m_Surface is null where no
 * OpenGL context can be had, and the slices then work alone. A closing window leaves its emptied
 * surface for the next window to take.
 */
#include "apps/spectrum3d/Spectrum3DForm.h"

#include <Q3DCamera>
#include <Q3DScene>
#include <Q3DSurface>
#include <Q3DTheme>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSurface3DSeries>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValue3DAxis>
#include <QValue3DAxisFormatter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "SharedSource/AxisTicks.h"
#include "SharedSource/ChartAxes.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/XMLLib.h"
#include "host/ChannelButton.h"
#include "host/Devices.h"
#include "host/FormFactory.h"
#include "host/PlugBase.h"
#include "host/SessionFile.h"

namespace lumetra8::spectrum3d {

namespace {

// The key for both registering and unregistering the window class, so the two calls have to use
// this one constant.
constexpr const char* kFormClass = "TfrmSpectrum3D";
// Two rows this far apart along the polyline draw an overlay as one line of the wireframe.
constexpr float kOverlayWidth = 0.01f;
// The overlays' height above the surface, as a share of the value axis.
constexpr double kOverlayLift = 0.005;
// Width over depth of the plot, so that a burst of few measurements still shows its depth.
constexpr float kHorizontalAspect = 1.6f;
// Indexed by mode number, as are kModeTexts, kScaleMin and kScaleMax. The number is also what the
// session file stores, so reordering one table breaks the match with the others, and reordering
// all of them changes what a saved mode selects.
const char* const kModeButtons[kMeasureModes] = {"ScopeModeBtn",         "ScopeDarkModeBtn",  "AbsorbanceModeBtn",
                                                 "TransmittanceModeBtn", "IrradianceModeBtn", "ReflectanceModeBtn",
                                                 "RelIrradModeBtn"};
const char* const kModeTexts[kMeasureModes] = {"Scope",           "Scope-Dark",  "Absorbance",     "Transmittance",
                                               "Abs. Irradiance", "Reflectance", "Rel. Irradiance"};
// The measure-mode buttons to a row of the ribbon.
constexpr int kModeColumns = 3;
// The least height of each slice chart below the surface.
constexpr int kSliceMinimumHeight = 130;
// The index is the option number used by ViewOption and SetViewOption and in the session keys
// ViewOpt0 to ViewOpt3: 0 reverses depth, 1 reverses X, 2 transposes and 3 autoscales.
const char* const kViewTexts[4] = {"Invert Depth Axis", "Invert X Axis", "Transpose Axes", "Autoscale Y Axis"};
// The surface's label font and the share of the panel the scene takes.
constexpr double kSurfaceLabelPoints = 80;
constexpr float kSurfaceZoomPercent = 70;
// Left axes with the autoscale off, by mode.
constexpr double kScaleMin[kMeasureModes] = {-200, -200, -0.2, -5, -5, -5, -5};
// Pairs with kScaleMin entry by entry: mode 2, for example, gets an axis from -0.2 to 5.
constexpr double kScaleMax[kMeasureModes] = {70000, 70000, 5, 105, 1000, 105, 105};

// Hands back the pointer it was given with its concrete type, so a widget can be created, named
// and assigned in one expression without a cast.
template <class W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// The cast is unchecked and first() needs a non-empty list. Both hold for charts from NewChart,
// which gives each orientation exactly one QValueAxis.
QValueAxis* AxisOf(QChart* chart, Qt::Orientation o) { return static_cast<QValueAxis*>(chart->axes(o).first()); }

// Returns a chart with no parent yet and passes its line back through `series`. The chart owns the
// series and both axes from addSeries and addAxis on, so the caller's pointer is good only as long
// as the chart lives.
QChart* NewChart(QLineSeries*& series, const char* name) {
  auto* chart = new QChart;
  chart->legend()->hide();
  // Small margins and fonts: the two charts share the lower part of the window, and Qt elides axis
  // labels that do not fit.
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->setBackgroundRoundness(0);
  QFont small = chart->titleFont();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  chart->setTitleFont(small);
  series = new QLineSeries;
  series->setObjectName(name);
  chart->addSeries(series);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  for (QValueAxis* axis : {x, y}) {
    axis->setTitleFont(small);
    axis->setLabelsFont(small);
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // A neutral range to show until the first data set the real one.
  SetAxisRange(x, 0, 1);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(chart);
  // Attaching works only when the series and the axis already belong to the same chart, so this
  // has to follow addSeries and addAxis.
  series->attachAxis(x);
  series->attachAxis(y);
  return chart;
}

// Grid lines and labels of the surface's axes at round 1-2-5 steps, not at even fractions of the
// range (which gave labels like 21267551.5).
class TRoundAxisFormatter : public QValue3DAxisFormatter {
 protected:
  // The graph's renderer works on its own copy of the formatter, made through this call. Without
  // the override the copy would be a plain base formatter.
  QValue3DAxisFormatter* createNewInstance() const override { return new TRoundAxisFormatter; }
  // Fills the base class's position lists with fractions of the axis length, 0 at the minimum and
  // 1 at the maximum. On an axis from 0 to 10 a tick at 4 goes to position 0.4.
  void recalculate() override {
    const double min = axis()->min(), max = axis()->max();
    const auto ticks = RoundTicks(min, max, kSurfaceTicks);
    // Without round ticks for this range, the base class divides the axis evenly instead.
    if (!ticks) {
      QValue3DAxisFormatter::recalculate();
      return;
    }
    // The lists still hold the entries of the previous range, and the loop below only appends. The
    // sub-grid list stays empty, so no lines are drawn between the ticks.
    gridPositions().clear();
    subGridPositions().clear();
    labelPositions().clear();
    labelStrings().clear();
    const QByteArray format = QByteArray::fromStdString(TickLabelFormat(*ticks, min, max));
    axis()->setLabelFormat(QString::fromLatin1(format));
    for (int i = 0;; ++i) {
      // Each tick is computed from the anchor rather than by adding to the one before, so rounding
      // errors do not pile up along the axis.
      const double value = ticks->Anchor + i * ticks->Interval;
      // The allowance of a millionth of a step keeps a last tick that rounding pushed past the
      // end. With anchor 0, step 0.1 and maximum 0.3, the fourth tick comes out as
      // 0.30000000000000004 and would otherwise be lost.
      if (value > max + ticks->Interval * 1e-6) break;
      const float position = float((value - min) / (max - min));
      gridPositions().append(position);
      labelPositions().append(position);
      labelStrings().append(QString::fromStdString(SurfaceAxisLabel(format.toStdString(), value)));
    }
  }

 private:
  // Labels the surface has room for along each axis at the window's usual size.
  static constexpr int kSurfaceTicks = 5;
};

// Columns become X, the values height and Rows depth, with one data row for each grid row. The
// array and its rows are on the heap because the data proxy that receives them in resetArray takes
// ownership. Each g.Y[r] must hold at least as many values as there are columns.
QSurfaceDataArray* SurfaceArray(const TSurfaceGrid& g) {
  auto* array = new QSurfaceDataArray;
  array->reserve(qsizetype(g.Rows.size()));
  for (size_t r = 0; r < g.Rows.size(); ++r) {
    auto* row = new QSurfaceDataRow(qsizetype(g.Columns.size()));
    for (size_t c = 0; c < g.Columns.size(); ++c)
      (*row)[qsizetype(c)].setPosition(QVector3D(float(g.Columns[c]), float(g.Y[r][c]), float(g.Rows[r])));
    array->append(row);
  }
  return array;
}

// An overlay polyline as a surface of two rows: along depth when it runs along depth, else two rows
// a little apart in depth.
QSurfaceDataArray* OverlayArray(std::vector<TPoint3> points, bool alongDepth, double lift) {
  // Just above the surface, so that the surface never hides the line it runs on.
  for (TPoint3& p : points) p.Y += lift;
  auto* array = new QSurfaceDataArray;
  // A single point makes no line. The empty array, once handed to the proxy, clears the overlay.
  if (points.size() < 2) return array;
  // A row of surface data lies at one depth, so the line's direction decides the shape of the
  // grid. Five points along depth become five rows of two vertices; five points across become two
  // rows of five.
  if (alongDepth) {
    for (const TPoint3& p : points) {
      auto* row = new QSurfaceDataRow(2);
      (*row)[0].setPosition(QVector3D(float(p.X), float(p.Y), float(p.Z)));
      (*row)[1].setPosition(QVector3D(float(p.X) + kOverlayWidth, float(p.Y), float(p.Z)));
      array->append(row);
    }
  } else {
    // k is 0 for the line itself and 1 for its copy, which lies kOverlayWidth further along the
    // depth axis.
    for (int k = 0; k < 2; ++k) {
      auto* row = new QSurfaceDataRow(qsizetype(points.size()));
      for (size_t i = 0; i < points.size(); ++i)
        (*row)[qsizetype(i)].setPosition(
            QVector3D(float(points[i].X), float(points[i].Y), float(points[i].Z) + k * kOverlayWidth));
      array->append(row);
    }
  }
  return array;
}

// The result has no owner until it is added to the graph, which then takes it over.
QSurface3DSeries* OverlaySeries() {
  auto* series = new QSurface3DSeries;
  series->setDrawMode(QSurface3DSeries::DrawWireframe);
  series->setWireframeColor(Qt::black);
  series->setBaseColor(Qt::black);
  series->setMeshSmooth(false);
  return series;
}

// The 3D chart's panel: keeps the chart at 16:10, as large as fits, centred horizontally.
class TAspectPanel : public QWidget {
 public:
  // Takes the chart as a child, so the panel deletes it, and places it at once instead of waiting
  // for the next resize.
  void SetChart(QWidget* chart) {
    m_Chart = chart;
    chart->setParent(this);
    Place();
  }
  // 640 by 400 is the 16:10 shape the chart is kept at.
  QSize sizeHint() const override { return QSize(640, 400); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }

 private:
  void Place() {
    // A resize can come before SetChart has been called.
    if (m_Chart == nullptr) return;
    const TBox box = ChartBoxInPanel(width(), height(), 0);
    m_Chart->setGeometry(box.Left, box.Top, box.Width, box.Height);
  }
  QWidget* m_Chart = nullptr;
};

// A 2D chart zoomed with a rubber band; a right click undoes the zoom and a double click redraws the
// surface. The zoom handler runs only when the band changed what the chart shows.
class TZoomChartView : public QChartView {
 public:
  explicit TZoomChartView(QChart* chart) : QChartView(chart) { setRubberBand(QChartView::RectangleRubberBand); }
  // Hooks for the form. Each is tested before it is called, so one left unset just does nothing.
  std::function<void()> Zoomed, UndoZoom, DoubleClicked;

 protected:
  // Remembers the axis limits before the band is drawn, for mouseReleaseEvent to compare with.
  void mousePressEvent(QMouseEvent* event) override {
    m_Before = Shown();
    QChartView::mousePressEvent(event);
  }
  // A right-button release is kept from the base class, which would answer it with a zoom out of
  // its own on top of the form's UndoZoom.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      event->accept();
      if (UndoZoom) UndoZoom();
      return;
    }
    QChartView::mouseReleaseEvent(event);
    // The base class applies the band in its release handler, so the limits can be compared only
    // after that call. A plain click leaves them equal and Zoomed is not called.
    if (event->button() == Qt::LeftButton && Shown() != m_Before && Zoomed) Zoomed();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    event->accept();
    if (DoubleClicked) DoubleClicked();
  }

 private:
  // Packs the limits of both axes into one rectangle, so that a single comparison tells whether
  // either of them moved.
  QRectF Shown() const {
    const auto* x = static_cast<QValueAxis*>(chart()->axes(Qt::Horizontal).first());
    const auto* y = static_cast<QValueAxis*>(chart()->axes(Qt::Vertical).first());
    return QRectF(QPointF(x->min(), y->min()), QPointF(x->max(), y->max()));
  }
  QRectF m_Before;
};

// Lines move by 1 and pages by 10, and a step that would leave the range is not taken, so a page step
// near an end keeps the selection where it is instead of jumping to the end.
void StepWithinRange(QScrollBar* bar) {
  bar->setSingleStep(1);
  bar->setPageStep(10);
  // Qt emits actionTriggered when the slider position has already moved but value() has not. The
  // handler can therefore still start from the old value and replace the position before it takes
  // effect.
  QObject::connect(bar, &QScrollBar::actionTriggered, bar, [bar](int action) {
    static const std::map<int, TScroll> kActions = {{QAbstractSlider::SliderSingleStepSub, TScroll::LineUp},
                                                    {QAbstractSlider::SliderSingleStepAdd, TScroll::LineDown},
                                                    {QAbstractSlider::SliderPageStepSub, TScroll::PageUp},
                                                    {QAbstractSlider::SliderPageStepAdd, TScroll::PageDown},
                                                    {QAbstractSlider::SliderToMinimum, TScroll::Top},
                                                    {QAbstractSlider::SliderToMaximum, TScroll::Bottom}};
    const auto found = kActions.find(action);
    // Dragging the slider is not in the table and keeps the position Qt gave it.
    if (found == kActions.end()) return;
    // At 95 in a range of 0 to 99, a page down aims at 105, outside the range, so the bar stays at
    // 95.
    bar->setSliderPosition(ScrollTo(bar->value(), found->second, 0, bar->minimum(), bar->maximum()));
  });
}

}  // namespace

void LogUserAction(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

namespace {

// Qt's 3D graph makes an OpenGL context of its own, shared with no other, and compiles its shader
// programs in it; with software OpenGL (virtual machines, remote desktops) that holds the GUI thread
// for a good part of a second per window, seconds on a loaded machine. So a closed window's surface is
// kept, emptied of its series and axes (and so of its data), and the next 3D window takes it with its
// context and programs. One is kept at most; it goes when the event loop ends. GUI thread only.
struct TSurfaceParts {
  // QPointer turns null when Qt deletes the object, so a pair whose widgets are gone reads as
  // empty instead of dangling.
  QPointer<Q3DSurface> Surface;
  QPointer<QWidget> Container;  // owns the surface
};

// One slot for the whole process, returned by reference so that callers can empty or fill it in
// place.
TSurfaceParts& KeptSurface() {
  static TSurfaceParts kept;
  return kept;
}

// The kept surface placed in `panel`, else a new one with its own OpenGL context; nothing where this
// process cannot draw one: the offscreen and minimal platforms have no display, and elsewhere the
// context may fail. The surface's own context is the test: one made beforehand only to ask would be a
// second context, made and thrown away on the GUI thread.
TSurfaceParts SurfaceIn(QWidget* panel) {
  TSurfaceParts& kept = KeptSurface();
  if (kept.Surface && kept.Container) {
    // Emptying the slot while taking the pair means a second window opened meanwhile finds nothing
    // here and makes its own surface; one surface never ends up in two windows.
    TSurfaceParts parts = std::exchange(kept, {});
    parts.Container->setParent(panel);
    // Where the last window's user left the camera (a wheel zoom also moves its target).
    parts.Surface->scene()->activeCamera()->setTarget(QVector3D());
    return parts;
  }
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return {};
  // The unique_ptr deletes the surface on the early return below. It is released only after the
  // context test, when the window container takes over ownership.
  auto surface = std::make_unique<Q3DSurface>();
  if (!surface->hasContext()) return {};
  Q3DSurface* made = surface.release();
  return {made, QWidget::createWindowContainer(made, panel)};
}

}  // namespace

// Empties the slot first and then deletes the container, which takes the surface with it. With
// nothing kept the pointer is null and the delete does nothing, so repeated calls do no harm.
void FreeKeptSurface() { delete std::exchange(KeptSurface(), {}).Container.data(); }

// The controls come first because everything after them touches widgets. SetMode(0) then gives
// titles and a button state, and the mode LoadSession falls back on when the session file cannot
// be opened.
TfrmSpectrum3D::TfrmSpectrum3D(TPlugBase& host) : TNorPlugInForm(&host) {
  setObjectName("frmSpectrum3D");
  setWindowTitle(tr("3D Display of Saved Graphs"));
  BuildControls();
  EnableDataButtons(false);
  UseStandardDialogs();
  SetMode(0);
  const QString folder = GetDefaultPath();
  // Unless a location is already set, LoadSession remembers this one in m_Session, and FormClose
  // later writes the settings back there.
  LoadSession(
      TSessionLocation{.File = (std::filesystem::u8path(folder.toStdString()) / "New Experiment.ses.xml").string(),
                       .Root = "OSP_DEFAULT_APPLICATION_SETTINGS",
                       .Path = "plugin_default\\Spectrum3D_default\\"});
}

// Runs while the child widgets still exist, since QWidget deletes them only in its own destructor.
// That leaves time to take the surface out of the panel.
TfrmSpectrum3D::~TfrmSpectrum3D() { KeepSurface(); }

void TfrmSpectrum3D::KeepSurface() {
  TSurfaceParts& kept = KeptSurface();
  // With no surface there is nothing to keep. With the slot already taken, this surface stays in
  // its panel and is destroyed with the window.
  if (m_Surface == nullptr || m_SurfaceContainer == nullptr || kept.Container) return;
  // Removing a series hands its ownership back to the caller, hence the delete. seriesList returns
  // a list by value, so removing entries does not disturb the loop.
  for (QSurface3DSeries* series : m_Surface->seriesList()) {
    m_Surface->removeSeries(series);
    delete series;
  }
  // As with the series, an axis released from the graph belongs to the caller. BuildSurfacePanel
  // gives the next window fresh axes.
  for (QValue3DAxis* axis : m_Surface->axes()) {
    m_Surface->releaseAxis(axis);
    delete axis;
  }
  // The graph lets go of a removed series' buffers when it next draws; the window is hidden, so a
  // drawing of one pixel does it now rather than when the next 3D window opens.
  m_Surface->renderToImage(0, QSize(1, 1));
  // Without a parent the container survives the destruction of the panel that held it.
  m_SurfaceContainer->setParent(nullptr);
  kept = {m_Surface, m_SurfaceContainer};
  // The series this form pointed to are deleted by now. With m_Surface null, the null tests in the
  // drawing methods keep them from being used.
  m_Surface = nullptr;
  m_SurfaceContainer = nullptr;
  // A static initialiser runs once, so the clean-up is connected a single time however many
  // windows are closed.
  static const bool kFreedAtQuit = [] {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &FreeKeptSurface);
    return true;
  }();
  (void)kFreedAtQuit;
}

// BuildRibbon has to come first: it creates the tab bar and the page stack to which the view and
// file pages are added. The rest goes into the layout from top to bottom.
void TfrmSpectrum3D::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  BuildRibbon(layout);
  BuildViewPage();
  BuildFilePage();

  m_DataTitle = Named(new QLabel, "DataTitle");
  // The titles given to ShowTitle are HTML.
  m_DataTitle->setTextFormat(Qt::RichText);
  m_DataTitle->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_DataTitle);
  BuildSurfacePanel(layout);
  BuildSliceCharts(layout);
}

void TfrmSpectrum3D::BuildViewPage() {
  auto* viewPage = new QWidget;
  auto* ribbon = new QHBoxLayout(viewPage);
  ribbon->setContentsMargins(2, 2, 2, 2);
  m_Channel = new TChannelButton("ChannelBtn");
  m_Channel->setToolTip(tr("The spectrometer whose store-to-RAM scans are shown"));
  connect(m_Channel, &TChannelButton::ChannelChosen, this, &TfrmSpectrum3D::ChannelChosen);
  ribbon->addWidget(m_Channel);
  BuildMeasureModeGroup(ribbon);
  BuildAdjustViewGroup(ribbon);
  BuildZoomGroup(ribbon);
  // Takes up the spare width, so the groups stay together on the left.
  ribbon->addStretch(1);
  AddRibbonPage(tr("&View"), viewPage);
}

void TfrmSpectrum3D::BuildMeasureModeGroup(QBoxLayout* ribbon) {
  auto* modes = Named(new QGroupBox(tr("Measure Mode")), "MeasModeBar");
  auto* modesLayout = new QGridLayout(modes);
  // Mode m goes to row m / 3 and column m % 3, so mode 4 sits in the second row and second column.
  for (int m = 0; m < kMeasureModes; ++m) {
    auto* button = Named(new QToolButton, kModeButtons[m]);
    button->setText(tr(kModeTexts[m]));
    button->setToolTip(tr("Show the scans as %1").arg(Q(ModeAxisTitle(m))));
    // A click toggles a checkable button by itself, so clicking the active mode would switch it
    // off. SetMode puts this right by setting the state of every button, which leaves just the
    // current one checked.
    button->setCheckable(true);
    button->setProperty("tag", m);
    connect(button, &QToolButton::clicked, this, [this, m] { ModeBtnClick(m); });
    // Three to a row: the ribbon is as tall as the view options beside it, and a laptop's page has the width.
    modesLayout->addWidget(button, m / kModeColumns, m % kModeColumns);
    m_ModeButtons[m] = button;
  }
  ribbon->addWidget(modes);
}

void TfrmSpectrum3D::BuildAdjustViewGroup(QBoxLayout* ribbon) {
  auto* view = Named(new QGroupBox(tr("Adjust View")), "gbAdjustView");
  auto* viewLayout = new QVBoxLayout(view);
  for (int o = 0; o < 4; ++o) {
    m_ViewOptions[o] = new QCheckBox(tr(kViewTexts[o]));
    m_ViewOptions[o]->setObjectName(QStringLiteral("ViewOpt%1").arg(o));
    // clicked is emitted for the user's clicks but not for setChecked, so SetViewOption and
    // LoadSession can set the boxes without coming back here.
    connect(m_ViewOptions[o], &QCheckBox::clicked, this, [this, o](bool on) { SetViewOption(o, on); });
    viewLayout->addWidget(m_ViewOptions[o]);
  }
  // Autoscale starts switched on. LoadSession copies the state of this box to m_Autoscale.
  m_ViewOptions[3]->setChecked(true);
  ribbon->addWidget(view);
}

void TfrmSpectrum3D::BuildZoomGroup(QBoxLayout* ribbon) {
  auto* zoom = Named(new QGroupBox(tr("Zoom")), "ZoomGroup");
  auto* zoomLayout = new QGridLayout(zoom);
  // Keeps the six entry fields alike in width, so that the grid columns line up.
  const auto edit = [](const char* name) {
    auto* e = Named(new QLineEdit, name);
    e->setMinimumWidth(64);
    e->setMaximumWidth(80);
    return e;
  };
  m_LowWav = edit("EdtLowWav"), m_UpWav = edit("EdtUpWav"), m_LowMeas = edit("EdtLowMeas");
  m_UpMeas = edit("EdtUpMeas"), m_LowCount = edit("EdtLowCount"), m_UpCount = edit("EdtUpCount");
  zoomLayout->addWidget(new QLabel(tr("Wavelength")), 0, 0);
  zoomLayout->addWidget(m_LowWav, 0, 1);
  zoomLayout->addWidget(m_UpWav, 0, 2);
  zoomLayout->addWidget(new QLabel(tr("Measurement")), 1, 0);
  zoomLayout->addWidget(m_LowMeas, 1, 1);
  zoomLayout->addWidget(m_UpMeas, 1, 2);
  zoomLayout->addWidget(new QLabel(tr("Counts")), 2, 0);
  zoomLayout->addWidget(m_LowCount, 2, 1);
  zoomLayout->addWidget(m_UpCount, 2, 2);
  auto* zoomBtn = Named(new QPushButton(tr("Zoom")), "ZoomBtn");
  auto* unzoomBtn = Named(new QPushButton(tr("Unzoom")), "UnZoomBtn");
  zoomBtn->setToolTip(tr("Show the wavelengths, measurements and counts entered"));
  unzoomBtn->setToolTip(tr("Show every wavelength and measurement"));
  connect(zoomBtn, &QPushButton::clicked, this, &TfrmSpectrum3D::ZoomBtnClick);
  connect(unzoomBtn, &QPushButton::clicked, this, &TfrmSpectrum3D::UnZoomBtnClick);
  zoomLayout->addWidget(zoomBtn, 0, 3);
  zoomLayout->addWidget(unzoomBtn, 1, 3);
  ribbon->addWidget(zoom);
}

void TfrmSpectrum3D::BuildFilePage() {
  auto* filePage = new QWidget;
  auto* files = new QHBoxLayout(filePage);
  files->setContentsMargins(2, 2, 2, 2);
  files->addWidget(BuildFileBars());
  files->addStretch(1);
  AddRibbonPage(tr("&File"), filePage);
}

void TfrmSpectrum3D::BuildSurfacePanel(QBoxLayout* layout) {
  // The local pointer keeps the concrete type, which the SetChart calls below need.
  auto* main3d = Named(new TAspectPanel, "main3dPanel");
  // The surface and the slices below it share the page's height: each keeps room for its axes on a
  // laptop's screen, and takes more where the screen has it.
  main3d->setMinimumSize(320, 150);
  m_Main3d = main3d;
  // The surface may be a reused one, which arrives without series and axes, so the whole set-up
  // below runs for new and reused surfaces alike. A camera or theme setting that is not set here
  // or in SurfaceIn carries over from the window before.
  const TSurfaceParts parts = SurfaceIn(m_Main3d);
  m_Surface = parts.Surface;
  m_SurfaceContainer = parts.Container;
  if (m_Surface != nullptr) {
    m_Surface->setObjectName("Chart_3D");
    m_Surface->setOrthoProjection(true);
    m_Surface->setHorizontalAspectRatio(kHorizontalAspect);
    m_Surface->setFlipHorizontalGrid(false);
    m_Surface->activeTheme()->setType(Q3DTheme::ThemeQt);
    // Labels readable at the window's usual size (the panel is about 560 x 340): the theme's 12-point
    // font makes them a few pixels high once the scene is scaled to the panel; turned to face the
    // viewer, in black, with the scene drawn a little smaller so the axis titles stay inside.
    QFont font = m_Surface->activeTheme()->font();
    font.setPointSizeF(kSurfaceLabelPoints);
    m_Surface->activeTheme()->setFont(font);
    m_Surface->activeTheme()->setLabelBorderEnabled(false);
    m_Surface->activeTheme()->setLabelTextColor(Qt::black);
    m_Surface->scene()->activeCamera()->setZoomLevel(kSurfaceZoomPercent);
    m_Surface->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetIsometricRight);
    // Walks through the three setter functions, so that each direction gets its own axis and
    // formatter. The surface takes ownership of the axis, and the axis of its formatter.
    for (auto setAxis : {&Q3DSurface::setAxisX, &Q3DSurface::setAxisY, &Q3DSurface::setAxisZ}) {
      auto* axis = new QValue3DAxis;
      axis->setFormatter(new TRoundAxisFormatter);
      axis->setLabelAutoRotation(90);
      axis->setTitleFixed(false);
      (m_Surface->*setAxis)(axis);
    }
    m_SurfaceSeries = new QSurface3DSeries;
    m_SurfaceSeries->setDrawMode(QSurface3DSeries::DrawSurface);
    m_SurfaceSeries->setFlatShadingEnabled(true);
    QLinearGradient gradient;
    gradient.setColorAt(0.0, Qt::blue);
    gradient.setColorAt(1.0, Qt::red);
    m_SurfaceSeries->setBaseGradient(gradient);
    // The range style stretches the gradient over the whole value axis, so a colour stands for a
    // value: blue at the lower end of the axis and red at the upper.
    m_SurfaceSeries->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    m_Surface->addSeries(m_SurfaceSeries);
    m_Overlay1 = OverlaySeries();
    m_Overlay2 = OverlaySeries();
    m_Surface->addSeries(m_Overlay1);
    m_Surface->addSeries(m_Overlay2);
    m_SurfaceContainer->setObjectName("Chart_3DContainer");
    main3d->SetChart(m_SurfaceContainer);
  } else {
    // Takes the surface's place in the panel. m_Surface stays null, and the methods that use the
    // surface test for that.
    m_Placeholder = Named(new QLabel(tr(kNoOpenGL)), "Chart_3DPlaceholder");
    m_Placeholder->setAlignment(Qt::AlignCenter);
    m_Placeholder->setFrameShape(QFrame::Box);
    main3d->SetChart(m_Placeholder);
  }
  // Stretch 3 here against 2 for the slice charts gives the surface the larger part of the spare
  // height.
  layout->addWidget(m_Main3d, 3);
}

void TfrmSpectrum3D::BuildSliceCharts(QBoxLayout* layout) {
  auto* lower = new QHBoxLayout;
  BuildSpectrumSlice(lower);
  BuildTraceSlice(lower);
  layout->addLayout(lower, 2);
  // Provisional titles: SetMode replaces them in the constructor, and each redraw sets them again
  // for the current mode.
  for (QChart* chart : {m_Chart1, m_Chart2}) AxisOf(chart, Qt::Vertical)->setTitleText(tr("Counts"));
  AxisOf(m_Chart2, Qt::Horizontal)->setTitleText(tr("Measurement #"));
}

// The spectrum of the chosen measurement, with its scroll bar.
void TfrmSpectrum3D::BuildSpectrumSlice(QBoxLayout* lower) {
  auto* left = new QVBoxLayout;
  m_Chart1 = NewChart(m_Series1, "FastLineSeries1");
  AxisOf(m_Chart1, Qt::Horizontal)->setTitleText(tr("Wavelength [nm]"));
  // The callbacks capture the form. The view ends up as its child widget, so it cannot outlive
  // what they point to.
  auto* view1 = Named(new TZoomChartView(m_Chart1), "Chart_2D1");
  view1->Zoomed = [this] { Chart_2D1Zoom(); };
  view1->UndoZoom = [this] { Chart_2D1UndoZoom(); };
  view1->DoubleClicked = [this] { Chart_2DDblClick(); };
  view1->setMinimumHeight(kSliceMinimumHeight);
  left->addWidget(view1, 1);
  m_ScrollMeas = Named(new QScrollBar(Qt::Horizontal), "ScrollBar1");
  // Code that moves the bar itself blocks its signals, so the handler runs for the user's steps
  // and drags.
  connect(m_ScrollMeas, &QScrollBar::valueChanged, this, &TfrmSpectrum3D::ScrollBar1Change);
  StepWithinRange(m_ScrollMeas);
  left->addWidget(m_ScrollMeas);
  auto* leftInfo = new QHBoxLayout;
  m_In3D1 = Named(new QCheckBox(tr("Display in 3d graph")), "In3D1");
  // true picks the overlay of the chosen measurement; the trace slice passes false for the chosen
  // pixel.
  connect(m_In3D1, &QCheckBox::clicked, this, [this](bool on) { SetOverlay(true, on); });
  m_MeasNum = Named(new QLineEdit, "EdtMeasNum");
  m_Timestamp = Named(new QLineEdit, "EdtTimestamp");
  // Output only: DrawSpectrumChart writes both fields.
  for (QLineEdit* e : {m_MeasNum, m_Timestamp}) e->setReadOnly(true);
  leftInfo->addWidget(m_In3D1);
  leftInfo->addWidget(new QLabel(tr("Measurement #")));
  leftInfo->addWidget(m_MeasNum);
  leftInfo->addWidget(new QLabel(tr("Timestamp [ms]")));
  leftInfo->addWidget(m_Timestamp);
  left->addLayout(leftInfo);
  lower->addLayout(left, 1);
}

// The counts of the chosen pixel over the measurements, with its scroll bar.
void TfrmSpectrum3D::BuildTraceSlice(QBoxLayout* lower) {
  auto* right = new QVBoxLayout;
  m_Chart2 = NewChart(m_Series2, "FastLineSeries2");
  auto* view2 = Named(new TZoomChartView(m_Chart2), "Chart_2D2");
  view2->Zoomed = [this] { Chart_2D2Zoom(); };
  view2->UndoZoom = [this] { Chart_2D2UndoZoom(); };
  view2->DoubleClicked = [this] { Chart_2DDblClick(); };
  view2->setMinimumHeight(kSliceMinimumHeight);
  right->addWidget(view2, 1);
  // The counterpart of ScrollBar1: its range is in pixels, and its handler moves m_SelPixel.
  m_ScrollPixel = Named(new QScrollBar(Qt::Horizontal), "ScrollBar2");
  connect(m_ScrollPixel, &QScrollBar::valueChanged, this, &TfrmSpectrum3D::ScrollBar2Change);
  StepWithinRange(m_ScrollPixel);
  right->addWidget(m_ScrollPixel);
  auto* rightInfo = new QHBoxLayout;
  m_In3D2 = Named(new QCheckBox(tr("Display in 3d graph")), "In3D2");
  connect(m_In3D2, &QCheckBox::clicked, this, [this](bool on) { SetOverlay(false, on); });
  m_PixelNum = Named(new QLineEdit, "edtpixel");
  m_WavelengthEdt = Named(new QLineEdit, "edtwavelength");
  // Output only: DrawTraceChart writes both fields.
  for (QLineEdit* e : {m_PixelNum, m_WavelengthEdt}) e->setReadOnly(true);
  rightInfo->addWidget(m_In3D2);
  rightInfo->addWidget(new QLabel(tr("Pixel #")));
  rightInfo->addWidget(m_PixelNum);
  rightInfo->addWidget(new QLabel(tr("Wavelength [nm]")));
  rightInfo->addWidget(m_WavelengthEdt);
  right->addLayout(rightInfo);
  lower->addLayout(right, 1);
}

// Logging happens here and not in SetMode, which the constructor and LoadSession also call without
// any action by the user.
void TfrmSpectrum3D::ModeBtnClick(int mode) {
  LogUserAction("3D MODE CLICKED");
  SetMode(mode);
}

void TfrmSpectrum3D::ScrollBar1Change(int position) {
  // A position equal to the selection needs no redraw.
  if (position != m_SelMeas) SelectMeasurement(position);
}

void TfrmSpectrum3D::ScrollBar2Change(int position) {
  if (position != m_SelPixel) SelectPixel(position);
}

void TfrmSpectrum3D::BuildRibbon(QBoxLayout* layout) {
  auto* ribbon = Named(new QWidget, "apSpectrum3DRibbon");
  auto* ribbonLayout = new QVBoxLayout(ribbon);
  ribbonLayout->setContentsMargins(0, 0, 0, 0);
  ribbonLayout->setSpacing(0);
  m_RibbonTabs = Named(new QTabBar, "RibbonTabs");
  m_RibbonTabs->setExpanding(false);
  m_RibbonTabs->setDrawBase(false);
  m_RibbonPages = Named(new QStackedWidget, "RibbonPages");
  ribbonLayout->addWidget(m_RibbonTabs);
  ribbonLayout->addWidget(m_RibbonPages);
  layout->addWidget(ribbon);
  // Ties page to tab by index alone, so both have to be filled in the same order; AddRibbonPage
  // sees to that.
  connect(m_RibbonTabs, &QTabBar::currentChanged, m_RibbonPages, &QStackedWidget::setCurrentIndex);
  m_RibbonTabs->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = Named(new QMenu(this), "RibbonPopupMenu");
  m_MinimizeRibbon = menu->addAction(tr("Minimize the ribbon"));
  m_MinimizeRibbon->setObjectName("MinimizeRibbon");
  m_MinimizeRibbon->setCheckable(true);
  // triggered comes from the user's choice and not from setChecked, so SetDocked can update the
  // tick without toggling the ribbon again.
  connect(m_MinimizeRibbon, &QAction::triggered, this, &TfrmSpectrum3D::MinimizeRibbonClick);
  connect(m_RibbonTabs, &QWidget::customContextMenuRequested, this,
          [this, menu](QPoint at) { menu->popup(m_RibbonTabs->mapToGlobal(at)); });
  // A collapsed ribbon comes back when one of its tabs is clicked.
  connect(m_RibbonTabs, &QTabBar::tabBarClicked, this, [this](int) {
    // Uses the click and not currentChanged, because clicking the tab that is already current must
    // bring the pages back too.
    if (RibbonCollapsed()) SetDocked(true);
  });
}

void TfrmSpectrum3D::AddRibbonPage(const QString& title, QWidget* page) {
  // The ampersand marks the shortcut letter and is left out of the name: "&View" gives "ViewPage".
  page->setObjectName(QString(title).remove('&') + "Page");
  // The page goes in before its tab, because adding the first tab already emits currentChanged and
  // the stack then needs a page at that index.
  m_RibbonPages->addWidget(page);
  m_RibbonTabs->addTab(title);
}

// Sets the pages' visibility and the menu tick together, so the two always agree after a call.
void TfrmSpectrum3D::SetDocked(bool docked) {
  m_RibbonPages->setVisible(docked);
  m_MinimizeRibbon->setChecked(!docked);
}

// Passes on the state before the change: a collapsed ribbon gives true and is docked, an open one
// gives false and is collapsed.
void TfrmSpectrum3D::MinimizeRibbonClick() { SetDocked(RibbonCollapsed()); }

// isHidden reports an explicit hide. isVisible would also be false while the window itself has not
// been shown yet.
bool TfrmSpectrum3D::RibbonCollapsed() const { return m_RibbonPages->isHidden(); }

void TfrmSpectrum3D::ShowTitle(const QString& html) { m_DataTitle->setText(html); }

// ---- Devices and live data ------------------------------------------------------------------------

void TfrmSpectrum3D::UpdateDeviceList() {
  // Until data are taken again, the zoom, selection and overlay code returns early. m_Serial is
  // left alone, so InitMenus can look for the same spectrometer in the new list.
  m_DataPresent = false;
  m_DeviceId.reset();
  InitMenus();
  if (m_Surface) {
    m_Surface->axisX()->setTitle(tr("Wavelength [nm]"));
    m_Surface->axisY()->setTitle(tr("Scope [ADC Counts]"));
  }
}

void TfrmSpectrum3D::InitMenus() {
  // A null result means there is no device to select, and the form stays without one.
  if (const TDevicePtr chosen = m_Channel->Refill(Host->Devices(), m_Serial)) SelectChannel(chosen->Id());
}

void TfrmSpectrum3D::ChannelChosen(int32_t deviceId) {
  LogUserAction("3D CHANNEL SELECTED");
  SelectChannel(deviceId);
}

void TfrmSpectrum3D::SelectChannel(int32_t deviceId) {
  TDevices* devices = Host->Devices();
  const TDevicePtr device = devices != nullptr ? devices->FindById(deviceId) : nullptr;
  // An id that is not in the list leaves the previous selection as it was.
  if (!device) return;
  m_DeviceId = deviceId;
  // The session stores the serial number and not the id, and LoadSession finds the device by it.
  m_Serial = device->Serial();
  m_Channel->CheckOnly(deviceId);
  ShowTitle(LiveDataTitle(device->FriendlyName()));
  TakeData();
}

void TfrmSpectrum3D::MeasurementArrived(int32_t deviceId, int32_t /*status*/) {
  // Measurements of other devices, or any that arrive before a channel is chosen, are ignored.
  if (!m_DeviceId || *m_DeviceId != deviceId) return;
  TakeData();
}

int TfrmSpectrum3D::TakeData() {
  // Files being read or written work on the shown scans: a burst arriving meanwhile waits for the next.
  if (m_FileWork > 0) return int(m_Shown.ScanCount);
  try {
    TDevices* devices = Host->Devices();
    const TDevicePtr device = m_DeviceId && devices != nullptr ? devices->FindById(*m_DeviceId) : nullptr;
    if (!device) return 0;
    // Read into a local first, so that m_Source and the burst on show stay intact if the new data
    // are turned down.
    PlugSpectrumType latest;
    device->GetSpectrum(latest);
    // A single spectrum leaves the burst on show.
    if (latest.ScanCount <= 1) return int(m_Shown.ScanCount);
    m_Source = std::move(latest);
    // Has to follow the move, since the calibration is added to m_Source itself.
    device->GetIntensityCalibration(m_Source);
    return ShowTaken();
  } catch (const std::bad_alloc&) {
    ShowUserMessage("Not enough memory!");
  }
  return int(m_Shown.ScanCount);
}

int TfrmSpectrum3D::ShowTaken() {
  try {
    // Recompute works on this pixel span, so it is set before the call. The value limits are
    // provisional and stay at 0 to the default maximum if no scan comes out.
    m_Ranges.FirstPixel = m_Source.MeasConfig.m_StartPixel;
    m_Ranges.LastPixel = m_Source.MeasConfig.m_StopPixel;
    m_Ranges.YMin = 0;
    m_Ranges.YMax = m_DefaultYMax;
    Recompute();
    if (m_Shown.ScanCount > 0) {
      const TValueRange taken = TakenValueRange(m_DataMin, m_DataMax, m_DefaultYMax);
      m_Ranges.YMin = taken.Min;
      m_Ranges.YMax = taken.Max;
    }
    EnableDataButtons(m_Shown.ScanCount > 0);
    // DrawOverlays leaves the overlays empty while this is false, so it is set before RedrawAll.
    m_DataPresent = true;
    ResetRanges();
    RedrawAll();
  } catch (const std::bad_alloc&) {
    ShowUserMessage("Not enough memory!");
  }
  return int(m_Shown.ScanCount);
}

// Fills m_Shown from m_Source for the current mode. The default maximum goes in and comes back, so
// it carries over from one call to the next. The namespace is spelled out because the member
// function hides the free one of the same name.
void TfrmSpectrum3D::Recompute() {
  const TRecomputed r =
      spectrum3d::Recompute(m_Source, m_Mode, m_Ranges.FirstPixel, m_Ranges.LastPixel, m_DefaultYMax, m_Shown);
  m_DataMin = r.DataMin;
  m_DataMax = r.DataMax;
  m_DefaultYMax = r.DefaultYMax;
}

// Shows all measurements and pixels and selects the first of each. The value limits are not
// touched; callers set those themselves.
void TfrmSpectrum3D::ResetRanges() {
  m_Ranges.FirstMeas = 0;
  // Indices count from 0, so 20 scans give 0 to 19. With no scans this is -1, which is why the
  // scroll range below is not allowed to end before it starts.
  m_Ranges.LastMeas = int(m_Shown.ScanCount) - 1;
  m_Ranges.FirstPixel = m_Shown.MeasConfig.m_StartPixel;
  m_Ranges.LastPixel = m_Shown.MeasConfig.m_StopPixel;
  m_SelMeas = m_Ranges.FirstMeas;
  m_SelPixel = m_Ranges.FirstPixel;
  // Without the blockers, setRange and setValue could call the scroll handlers and redraw while
  // only part of the state is up to date.
  const QSignalBlocker b1(m_ScrollMeas), b2(m_ScrollPixel);
  m_ScrollMeas->setRange(m_Ranges.FirstMeas, std::max(m_Ranges.FirstMeas, m_Ranges.LastMeas));
  m_ScrollMeas->setValue(m_SelMeas);
  m_ScrollPixel->setRange(m_Ranges.FirstPixel, std::max(m_Ranges.FirstPixel, m_Ranges.LastPixel));
  m_ScrollPixel->setValue(m_SelPixel);
}

// ---- Modes and view options ---------------------------------------------------------------------

void TfrmSpectrum3D::SetMode(int mode) {
  if (mode < 0 || mode >= kMeasureModes) return;
  m_Mode = mode;
  for (int m = 0; m < kMeasureModes; ++m) m_ModeButtons[m]->setChecked(m == mode);
  for (QChart* chart : {m_Chart1, m_Chart2}) {
    AxisOf(chart, Qt::Vertical)->setTitleText(Q(ModeAxisTitle(mode)));
    // With autoscale on, the range is left for the redraw to set from the data.
    if (!m_Autoscale) SetAxisRange(AxisOf(chart, Qt::Vertical), kScaleMin[mode], kScaleMax[mode]);
  }
  if (m_Surface) m_Surface->axisY()->setTitle(Q(ModeAxisTitle(mode)));
  // Before any data, a mode change affects only the buttons, titles and axes.
  if (!m_DataPresent) return;
  Recompute();
  RedrawAll();
}

// The check boxes are the only store of these options; a number out of range reads as off.
bool TfrmSpectrum3D::ViewOption(int option) const {
  return option >= 0 && option < 4 && m_ViewOptions[option]->isChecked();
}

void TfrmSpectrum3D::SetViewOption(int option, bool on) {
  if (option < 0 || option >= 4) return;
  m_ViewOptions[option]->setChecked(on);
  // The count limits are entered by hand only with autoscale off, so their fields are enabled just
  // then.
  if (option == 3) {
    m_Autoscale = on;
    m_LowCount->setEnabled(!on);
    m_UpCount->setEnabled(!on);
  }
  // Reversing is a property of the axis and takes effect without rebuilding the surface.
  if (m_Surface) {
    m_Surface->axisZ()->setReversed(ViewOption(0));
    m_Surface->axisX()->setReversed(ViewOption(1));
  }
  // Transposing changes the grid and autoscale changes its limits, so these two go through the
  // full zoom path, which reads the entries again and redraws everything.
  if ((option == 2 || option == 3) && m_DataPresent && m_Shown.ScanCount > 0) ZoomBtnClick();
}

void TfrmSpectrum3D::SetOverlay(bool measurement, bool on) {
  (measurement ? m_In3D1 : m_In3D2)->setChecked(on);
  // Only the overlays depend on these boxes, so the surface and the slices are left alone.
  if (m_DataPresent) DrawOverlays();
}

// ---- Zoom and selection -------------------------------------------------------------------------

void TfrmSpectrum3D::ZoomBtnClick() {
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  const TZoomEntries e{m_LowWav->text().toStdString(),   m_UpWav->text().toStdString(),
                       m_LowMeas->text().toStdString(),  m_UpMeas->text().toStdString(),
                       m_LowCount->text().toStdString(), m_UpCount->text().toStdString()};
  m_Ranges = ZoomFromEntries(e, m_Shown, m_DefaultYMax, m_DataMin);
  // A pixel left outside goes to the first one shown, not to the nearest end, while the
  // measurement is clamped. With pixels 100 to 500, a selected 900 becomes 100; with measurements
  // 0 to 9, a selected 30 becomes 9.
  if (m_SelPixel < m_Ranges.FirstPixel || m_SelPixel > m_Ranges.LastPixel) m_SelPixel = m_Ranges.FirstPixel;
  m_SelMeas = std::clamp(m_SelMeas, m_Ranges.FirstMeas, m_Ranges.LastMeas);
  const QSignalBlocker b1(m_ScrollMeas), b2(m_ScrollPixel);
  m_ScrollMeas->setRange(m_Ranges.FirstMeas, m_Ranges.LastMeas);
  m_ScrollMeas->setValue(m_SelMeas);
  m_ScrollPixel->setRange(m_Ranges.FirstPixel, m_Ranges.LastPixel);
  m_ScrollPixel->setValue(m_SelPixel);
  RedrawAll();
}

void TfrmSpectrum3D::UnZoomBtnClick() {
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  const TValueRange unzoomed = UnzoomedValueRange(m_DataMin, m_DefaultYMax);
  // ResetRanges restores only pixels and measurements, so the value limits are set here before the
  // redraw.
  m_Ranges.YMin = unzoomed.Min;
  m_Ranges.YMax = unzoomed.Max;
  m_Autoscale = ViewOption(3);
  ResetRanges();
  RedrawAll();
}

// Wavelengths come from the spectrum chart and measurements from the trace chart. Both have a
// value axis, so the caller names the chart whose limits count.
TChartSpans TfrmSpectrum3D::ChartSpans(QChart* yFrom) const {
  const QValueAxis* wav = AxisOf(m_Chart1, Qt::Horizontal);
  const QValueAxis* meas = AxisOf(m_Chart2, Qt::Horizontal);
  const QValueAxis* y = AxisOf(yFrom, Qt::Vertical);
  return TChartSpans{wav->min(), wav->max(), meas->min(), meas->max(), y->min(), y->max()};
}

// Moves the selection into m_Ranges and brings the scroll bars into line without a redraw.
// std::max covers a range that ends before it starts: first 0 and last -1 are treated as 0 to 0.
void TfrmSpectrum3D::KeepSelectionInside() {
  if (m_SelPixel < m_Ranges.FirstPixel || m_SelPixel > m_Ranges.LastPixel) m_SelPixel = m_Ranges.FirstPixel;
  m_SelMeas = std::clamp(m_SelMeas, m_Ranges.FirstMeas, std::max(m_Ranges.FirstMeas, m_Ranges.LastMeas));
  const QSignalBlocker b1(m_ScrollMeas), b2(m_ScrollPixel);
  m_ScrollMeas->setRange(m_Ranges.FirstMeas, std::max(m_Ranges.FirstMeas, m_Ranges.LastMeas));
  m_ScrollMeas->setValue(m_SelMeas);
  m_ScrollPixel->setRange(m_Ranges.FirstPixel, std::max(m_Ranges.FirstPixel, m_Ranges.LastPixel));
  m_ScrollPixel->setValue(m_SelPixel);
}

void TfrmSpectrum3D::Chart_2D1Zoom() {
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  LogUserAction("3D SPECTRUM CHART ZOOMED");
  // The spectrum chart keeps what the band chose; the trace and the surface follow its pixels and values.
  m_Ranges = ZoomFromCharts(m_Shown, ChartSpans(m_Chart1), false);
  KeepSelectionInside();
  DrawTraceChart();
  DrawSurface();
  DrawOverlays();
}

void TfrmSpectrum3D::Chart_2D2Zoom() {
  // A trace of one measurement has no range to zoom into.
  if (!m_DataPresent || m_Shown.ScanCount <= 1) return;
  LogUserAction("3D TRACE CHART ZOOMED");
  m_Ranges = ZoomFromCharts(m_Shown, ChartSpans(m_Chart2), true);
  // true keeps the value range the user drew with the band; the default would scale it again.
  DrawTraceChart(true);
  KeepSelectionInside();
  const TValueRange unzoomed = UnzoomedValueRange(m_DataMin, m_DefaultYMax);
  // The spectrum chart goes back to the full value range, set here because it is drawn below with
  // keepY. Flat data at 5 give an axis from 5 to 6, so that it never has zero height.
  if (m_Autoscale)
    SetAxisRange(AxisOf(m_Chart1, Qt::Vertical), m_DataMin, std::max(m_DataMax, m_DataMin + 1));
  else
    SetAxisRange(AxisOf(m_Chart1, Qt::Vertical), unzoomed.Min, unzoomed.Max);
  DrawSpectrumChart(true);
  DrawSurface();
  DrawOverlays();
}

// Also writes the limits into the count fields, where ScaleY reads them when autoscale is off. The
// format rounds to whole numbers, so 12.6 is shown as 13. Equal limits are widened by 1.
void TfrmSpectrum3D::UndoZoomYRange(QChart* chart) {
  const TValueRange unzoomed = UnzoomedValueRange(m_DataMin, m_DefaultYMax);
  const double low = m_Autoscale ? m_DataMin : unzoomed.Min;
  const double high = m_Autoscale ? m_DataMax : unzoomed.Max;
  m_LowCount->setText(QString::asprintf("%7.0f", low));
  m_UpCount->setText(QString::asprintf("%7.0f", high));
  SetAxisRange(AxisOf(chart, Qt::Vertical), low, high > low ? high : low + 1);
}

void TfrmSpectrum3D::Chart_2D1UndoZoom() {
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  LogUserAction("3D SPECTRUM CHART UNZOOMED");
  // Only the wavelength zoom is undone. The measurement limits are read back from the trace chart,
  // before the redraws below can move its axis.
  const TRanges measurements = ZoomFromCharts(m_Shown, ChartSpans(m_Chart2), false);
  m_Ranges.FirstPixel = m_Shown.MeasConfig.m_StartPixel;
  m_Ranges.LastPixel = m_Shown.MeasConfig.m_StopPixel;
  m_Ranges.FirstMeas = measurements.FirstMeas;
  m_Ranges.LastMeas = measurements.LastMeas;
  KeepSelectionInside();
  // Sets the value axis first; the draw that follows keeps it because keepY is true.
  UndoZoomYRange(m_Chart1);
  DrawSpectrumChart(true);
  DrawTraceChart();
  const TValueRange unzoomed = UnzoomedValueRange(m_DataMin, m_DefaultYMax);
  m_Ranges.YMin = unzoomed.Min;
  m_Ranges.YMax = unzoomed.Max;
  DrawSurface();
  DrawOverlays();
}

void TfrmSpectrum3D::Chart_2D2UndoZoom() {
  if (!m_DataPresent || m_Shown.ScanCount == 0) return;
  LogUserAction("3D TRACE CHART UNZOOMED");
  // The mirror case: all measurements come back, and the pixels are those the spectrum chart still
  // shows.
  const TRanges pixels = ZoomFromCharts(m_Shown, ChartSpans(m_Chart1), true);
  m_Ranges.FirstMeas = 0;
  m_Ranges.LastMeas = int(m_Shown.ScanCount) - 1;
  m_Ranges.FirstPixel = pixels.FirstPixel;
  m_Ranges.LastPixel = pixels.LastPixel;
  KeepSelectionInside();
  UndoZoomYRange(m_Chart2);
  DrawTraceChart(true);
  DrawSpectrumChart();
  DrawSurface();
  DrawOverlays();
}

void TfrmSpectrum3D::Chart_2DDblClick() {
  if (!m_DataPresent) return;
  DrawSurface();
  DrawOverlays();
}

void TfrmSpectrum3D::SelectMeasurement(int measurement) {
  if (!m_DataPresent) return;
  // Keeps the index inside the zoomed range, also when it comes from a caller other than the
  // scroll bar.
  m_SelMeas = std::clamp(measurement, m_Ranges.FirstMeas, std::max(m_Ranges.FirstMeas, m_Ranges.LastMeas));
  const QSignalBlocker block(m_ScrollMeas);
  m_ScrollMeas->setValue(m_SelMeas);
  // The surface and the trace do not depend on the chosen measurement, so only the spectrum and
  // the overlays are drawn.
  DrawSpectrumChart();
  DrawOverlays();
}

void TfrmSpectrum3D::SelectPixel(int pixel) {
  if (!m_DataPresent) return;
  m_SelPixel = std::clamp(pixel, m_Ranges.FirstPixel, std::max(m_Ranges.FirstPixel, m_Ranges.LastPixel));
  const QSignalBlocker block(m_ScrollPixel);
  m_ScrollPixel->setValue(m_SelPixel);
  // Here the trace is the slice that changes; the spectrum and the surface do not depend on the
  // chosen pixel.
  DrawTraceChart();
  DrawOverlays();
}

// ---- Drawing ------------------------------------------------------------------------------------

void TfrmSpectrum3D::RedrawAll() {
  // The surface goes before the overlays, because DrawOverlays takes its lift from the value axis
  // that DrawSurface sets.
  DrawSurface();
  DrawSpectrumChart();
  DrawTraceChart();
  DrawOverlays();
}

void TfrmSpectrum3D::DrawSurface() {
  // The grid is built before the null test, so m_Grid is up to date even where no surface can be
  // drawn.
  m_Grid = BuildSurface(m_Shown, m_Ranges.FirstPixel, m_Ranges.LastPixel, m_Ranges.FirstMeas, m_Ranges.LastMeas,
                        ViewOption(2), m_Autoscale, m_Ranges.YMin, m_Ranges.YMax);
  if (!m_Surface || m_Grid.Empty()) return;
  m_Surface->axisX()->setTitle(Q(m_Grid.BottomTitle));
  m_Surface->axisZ()->setTitle(Q(m_Grid.DepthTitle));
  m_Surface->axisY()->setTitle(Q(SurfaceAxisTitle(m_Mode)));
  // The grid may give its ends in either order, while setRange wants the smaller one first.
  m_Surface->axisX()->setRange(float(std::min(m_Grid.BottomMin, m_Grid.BottomMax)),
                               float(std::max(m_Grid.BottomMin, m_Grid.BottomMax)));
  m_Surface->axisZ()->setRange(float(std::min(m_Grid.DepthMin, m_Grid.DepthMax)),
                               float(std::max(m_Grid.DepthMin, m_Grid.DepthMax)));
  // An empty value range would leave the axis without height, so the previous range stays in that
  // case.
  if (m_Grid.YMax > m_Grid.YMin) m_Surface->axisY()->setRange(float(m_Grid.YMin), float(m_Grid.YMax));
  for (QAbstract3DAxis* axis :
       {static_cast<QAbstract3DAxis*>(m_Surface->axisX()), static_cast<QAbstract3DAxis*>(m_Surface->axisY()),
        static_cast<QAbstract3DAxis*>(m_Surface->axisZ())})
    axis->setTitleVisible(true);
  // The proxy takes over the new array and frees the one before.
  m_SurfaceSeries->dataProxy()->resetArray(SurfaceArray(m_Grid));
}

void TfrmSpectrum3D::DrawOverlays() {
  if (!m_Surface) return;
  const bool transposed = ViewOption(2);
  // Follows the visible value range: an axis from 0 to 20000 lifts the line by 100.
  const double lift = (m_Surface->axisY()->max() - m_Surface->axisY()->min()) * kOverlayLift;
  // An overlay that is switched off gets an empty array, while its series stays in the graph. A
  // spectrum runs along depth only when the axes are transposed.
  m_Overlay1->dataProxy()->resetArray(
      m_DataPresent && m_In3D1->isChecked()
          ? OverlayArray(MeasurementSpectrum(m_Shown, m_SelMeas, m_Ranges.FirstPixel, m_Ranges.LastPixel, transposed),
                         transposed, lift)
          : new QSurfaceDataArray);
  // A pixel's course runs at right angles to a spectrum, so its depth flag is the opposite one.
  m_Overlay2->dataProxy()->resetArray(
      m_DataPresent && m_In3D2->isChecked()
          ? OverlayArray(PixelCourse(m_Shown, m_SelPixel, m_Ranges.FirstMeas, m_Ranges.LastMeas, transposed),
                         !transposed, lift)
          : new QSurfaceDataArray);
}

// keepY leaves the value axis as it is, for callers that have just set it or let the user choose
// it with the band.
void TfrmSpectrum3D::DrawSpectrumChart(bool keepY) {
  m_Chart1->setTitle(Q(SpectrumChartTitle(m_Mode)));
  AxisOf(m_Chart1, Qt::Vertical)->setTitleText(Q(ValueAxisTitle(m_Mode)));
  QList<QPointF> points;
  const int meas = m_SelMeas;
  // If the selection or the range does not fit the data, the points stay empty and the line is
  // cleared below, while the axes and text fields keep their contents.
  if (meas >= 0 && size_t(meas) < m_Shown.Scans.size() && size_t(m_Ranges.LastPixel) < m_Shown.Wavelength.size()) {
    const std::vector<double>& scan = m_Shown.Scans[meas];
    // The limits start the wrong way round, so a scan without values leaves high below low, which
    // ScaleY takes as nothing to scale.
    double low = 2147483647, high = -2147483647;
    for (int p = m_Ranges.FirstPixel; p <= m_Ranges.LastPixel && size_t(p) < scan.size(); ++p)
      points.append(QPointF(m_Shown.Wavelength[p], scan[p]));
    // The autoscale takes the scan from the first shown pixel to its end.
    for (size_t p = size_t(std::max(0, m_Ranges.FirstPixel)); p < scan.size(); ++p) {
      low = std::min(low, scan[p]);
      high = std::max(high, scan[p]);
    }
    // Shown counting from 1: index 0 reads as measurement 1.
    m_MeasNum->setText(QString::asprintf("%3d", meas + 1));
    // A scan without a time stamp shows 0. The field holds hundredths of the stored number, so a
    // stamp of 12345 reads 123.45.
    const double stamp = size_t(meas) < m_Shown.TimeStamps.size() ? m_Shown.TimeStamps[meas] : 0;
    m_Timestamp->setText(QString::asprintf("%11.2f", stamp / 100));
    SetAxisRange(AxisOf(m_Chart1, Qt::Horizontal), m_Shown.Wavelength[m_Ranges.FirstPixel],
                 m_Shown.Wavelength[m_Ranges.LastPixel]);
    if (!keepY) ScaleY(m_Chart1, low, high);
  }
  // Replaces all points in one step, and clears the old line when there are none.
  m_Series1->replace(points);
}

void TfrmSpectrum3D::DrawTraceChart(bool keepY) {
  m_Chart2->setTitle(Q(TraceChartTitle(m_Mode)));
  AxisOf(m_Chart2, Qt::Vertical)->setTitleText(Q(ValueAxisTitle(m_Mode)));
  // The trace brings its own X values and axis title, so this method need not know what the
  // measurements are plotted against.
  const TTrace trace = BuildTrace(m_Shown, m_SelPixel, m_Ranges.FirstMeas, m_Ranges.LastMeas);
  QList<QPointF> points;
  double low = 2147483647, high = -2147483647;
  for (size_t i = 0; i < trace.X.size(); ++i) {
    points.append(QPointF(trace.X[i], trace.Y[i]));
    low = std::min(low, trace.Y[i]);
    high = std::max(high, trace.Y[i]);
  }
  m_Series2->replace(points);
  AxisOf(m_Chart2, Qt::Horizontal)->setTitleText(Q(trace.BottomTitle));
  // The axis spans at least 1, so a single point at 0 gives 0 to 1. An empty trace leaves the axis
  // alone.
  if (!trace.X.empty())
    SetAxisRange(AxisOf(m_Chart2, Qt::Horizontal), trace.X.front(), std::max(trace.X.back(), trace.X.front() + 1));
  if (!keepY) ScaleY(m_Chart2, low, high);
  // Counts from 1, like the measurement number.
  m_PixelNum->setText(QString::asprintf("%3d", m_SelPixel + 1));
  if (m_SelPixel >= 0 && size_t(m_SelPixel) < m_Shown.Wavelength.size())
    m_WavelengthEdt->setText(QString::asprintf("%5.1f", m_Shown.Wavelength[m_SelPixel]));
}

// With autoscale off, each count field is read by itself, and one that gives no number falls back
// on its limit in m_Ranges. With autoscale on, a flat line at 7 gets an axis from 7 to 8, and
// limits still the wrong way round leave the axis unchanged.
void TfrmSpectrum3D::ScaleY(QChart* chart, double low, double high) {
  if (!m_Autoscale)
    SetAxisRange(AxisOf(chart, Qt::Vertical), ReadEntry(m_LowCount->text().toStdString()).value_or(m_Ranges.YMin),
                 ReadEntry(m_UpCount->text().toStdString()).value_or(m_Ranges.YMax));
  else if (high >= low)
    SetAxisRange(AxisOf(chart, Qt::Vertical), low, high > low ? high : low + 1);
}

// Draws off screen at the given size without antialiasing; a null image means there is no surface.
QImage TfrmSpectrum3D::SurfaceImage(const QSize& size) const {
  return m_Surface ? m_Surface->renderToImage(0, size) : QImage();
}

// ---- Sessions and closing -------------------------------------------------------------------------

void TfrmSpectrum3D::FormClose() {
  // Writes back to the location remembered by LoadSession, and nothing when there is none.
  if (m_Session) SaveSession(*m_Session);
}

void TfrmSpectrum3D::SaveSession(const TSessionLocation& location) {
  // The base class writes its part before the file is opened here for the form's own values.
  TNorPlugInForm::SaveSession(location);
  std::optional<TXMLLib> session = OpenSessionFile(location);
  if (!session) return;
  TXMLLib& xml = *session;
  const std::string path = WithTrailingBackslash(location.Path);
  // Stands outside the window's own path. LoadSession reads the settings below only when it finds
  // exactly this value.
  xml.WriteString("Version", "8.1");
  // m_Serial can outlast the selection after a change of the device list, so it is stored only
  // while a device is chosen.
  xml.WriteString(path + "SelectedDev", m_DeviceId ? m_Serial : std::string());
  xml.WriteInteger(path + "Mode", m_Mode);
  for (int o = 0; o < 4; ++o) xml.WriteBool(path + "ViewOpt" + std::to_string(o), ViewOption(o));
  xml.WriteString(path + "LastPath", m_LastPath.toStdString());
  xml.WriteString(path + "LastSTRPath", m_LastStrPath.toStdString());
  xml.WriteString(path + "LastGraphPath", m_LastGraphPath.toStdString());
  xml.WriteString(path + "LastExportPath", m_LastExportPath.toStdString());
  SaveSessionFile(xml, windowTitle().toStdString());
}

void TfrmSpectrum3D::LoadSession(const TSessionLocation& location) {
  TNorPlugInForm::LoadSession(location);
  // Only the first location is remembered, so loading another session later does not change where
  // FormClose saves.
  if (!m_Session) m_Session = location;
  int mode = m_Mode;
  if (std::optional<TXMLLib> session = OpenSessionFile(location)) {
    const TXMLLib& xml = *session;
    // A file without a version entry counts as 8.0 and so ends in the message below.
    const std::string version = xml.ReadString("Version", "8.0");
    const std::string path = WithTrailingBackslash(location.Path);
    if (version == "8.1") {
      const std::string serial = xml.ReadString(path + "SelectedDev", "");
      // The clamp keeps a damaged entry inside the mode tables: a stored -3 becomes 0.
      mode = std::clamp(xml.ReadInteger(path + "Mode", 0), 0, kMeasureModes - 1);
      for (int o = 0; o < 4; ++o)
        m_ViewOptions[o]->setChecked(xml.ReadBool(path + "ViewOpt" + std::to_string(o), false));
      const std::string folder = GetDefaultPath().toStdString();
      m_LastPath = Q(xml.ReadString(path + "LastPath", folder));
      m_LastStrPath = Q(xml.ReadString(path + "LastSTRPath", folder));
      m_LastGraphPath = Q(xml.ReadString(path + "LastGraphPath", folder));
      m_LastExportPath = Q(xml.ReadString(path + "LastExportPath", folder));
      if (!serial.empty()) {
        // Kept even if the spectrometer is not connected, so InitMenus can look for it when the
        // device list changes.
        m_Serial = serial;
        TDevices* devices = Host->Devices();
        if (const TDevicePtr device = devices != nullptr ? devices->FindBySerial(serial) : nullptr)
          SelectChannel(device->Id());
      }
    } else if (version == "8.0") {
      ShowUserMessage("Beta version session files not supported!");
    }
  }
  // setChecked above does not emit clicked, so SetViewOption has not run. The state that depends
  // on the boxes is brought into line here, whether or not a file was read.
  m_Autoscale = ViewOption(3);
  m_LowCount->setEnabled(!m_Autoscale);
  m_UpCount->setEnabled(!m_Autoscale);
  if (m_Surface) {
    m_Surface->axisZ()->setReversed(ViewOption(0));
    m_Surface->axisX()->setReversed(ViewOption(1));
  }
  // Comes last because SetMode needs the final m_Autoscale, and because it recomputes and redraws,
  // in the loaded mode, any data that SelectChannel has already taken.
  SetMode(mode);
}

// Each call of the registered function makes a new form for the host that is passed in.
void RegisterSpectrum3DWindowClass() {
  RegisterFormClass(kFormClass, [](TPlugBase& host) -> TNorPlugInForm* { return new TfrmSpectrum3D(host); });
}

// Uses the same key as the registration, so it removes exactly that entry.
void UnregisterSpectrum3DWindowClass() { UnregisterFormClass(kFormClass); }

}  // namespace lumetra8::spectrum3d
