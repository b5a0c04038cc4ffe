/*
 * Lets the user edit a test definition and its calibration, fit a calibration to a table of
 * calibrators, and load or save both. The widgets work on m_Test, m_Calibration and
 * m_DefinitionFile; Apply copies these to m_Applied, and Cancel copies them back from there.
 * ShowTestDefinition and ShowCalibration carry the working values to the widgets, in that order,
 * and TakeTestDefinition carries the edits back. Measured absorbances come in through SetMeasured
 * and wait there for the read buttons. Files are written as soon as the user saves or calculates,
 * so Cancel restores the values in memory but not the files.
 */
#include "SharedSource/GuiHelpers.h"
#include "SharedSource/ChartAxes.h"
#include "apps/chemometry/ChemoSettingsFrm.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <QShowEvent>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "SharedSource/DebugLog.h"
#include "SharedSource/NumberFields.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/QtText.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/WallClock.h"
#include "apps/chemometry/ChemoDialogs.h"
#include "devices/ProgramServices.h"

namespace lumetra8::chemometry {

namespace {

QString Fixed(double value, int decimals) { return Q(FormatFixed(value, decimals, UserDecimalSeparator())); }

// "%4.1f": the test's wavelengths in their edits.
QString Wavelength(double value) { return Fixed(value, 1).rightJustified(4, ' '); }

double ParsedEdit(const QLineEdit* edit) { return StrToFloatAnySep(S(edit->text()), UserDecimalSeparator()); }

// "%.4f"; a coefficient far beyond any calibration's (a damaged or hand-made file) in powers of ten
// instead, so that its label of hundreds of digits does not push the dialog's buttons off the screen.
QString Bold(double value) {
  // Values that are not finite take the second path too. asprintf writes a point whatever the
  // locale, so the user's separator is put in afterwards: 1234567890 is shown as 1.2346e+09 where
  // the separator is a point.
  if (std::isfinite(value) && std::fabs(value) < 1e9) return "<B>" + Fixed(value, 4) + "</B>";
  QString text = QString::asprintf("%.4e", value);
  text.replace(QLatin1Char('.'), QChar::fromLatin1(UserDecimalSeparator()));
  return "<B>" + text + "</B>";
}

void Log(const char* action) { WriteDebugLog(std::string("USER ACTION: ") + action); }

// The axis of the series, fitted around the values with a little room, never a range of nothing.
void FitAxis(QValueAxis* axis, double low, double high) {
  // Equal bounds, as a single point gives, are spread first: 2 and 2 become 1.5 and 2.5, and the
  // room of 0.05 then makes the axis run from 1.45 to 2.55.
  if (!(high > low)) {
    low -= 0.5;
    high += 0.5;
  }
  const double room = (high - low) * 0.05;
  SetAxisRange(axis, low - room, high + room);
}

}  // namespace

TChemoSettingsFrm::TChemoSettingsFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("ChemoSettingsFrm");
  setWindowTitle(tr("Settings"));
  // Widgets made without a parent get one from the layout or tab widget they are added to, so Qt
  // deletes them with the dialog.
  auto* layout = new QVBoxLayout(this);
  auto* pages = Named(new QTabWidget, "PageControl");
  auto* page = new QWidget;
  auto* pageLayout = new QHBoxLayout(page);
  auto* parameters = Named(new QGroupBox(tr("Parameters")), "ParametersGroup");
  auto* grid = new QGridLayout(parameters);
  BuildParameters(grid);
  pageLayout->addWidget(parameters, 0, Qt::AlignTop);
  pageLayout->addWidget(BuildCalibration(), 1);
  pages->addTab(page, tr("Setup and Calibration"));
  layout->addWidget(pages);
  auto* buttons = new QDialogButtonBox;
  Named(buttons->addButton(QDialogButtonBox::Ok), "okBtn");
  Named(buttons->addButton(QDialogButtonBox::Cancel), "CancelBtn");
  // OK takes what the edits show, as leaving each edit does.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    TakeTestDefinition();
    // accept() ends in done(), which applies the values. With a field at fault the dialog stays
    // open and m_Applied is untouched.
    if (ParametersInOrder()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Fills the edits, so it has to follow BuildParameters, which creates them.
  ShowTestDefinition();
  resize(sizeHint().expandedTo(QSize(900, 680)));
}

void TChemoSettingsFrm::BuildParameters(QGridLayout* grid) {
  int row = 0;
  // Takes the next free grid row and advances it; the rows added by hand below share the same
  // counter.
  auto addEdit = [&](const QString& caption, QLineEdit* edit, const QString& unit) {
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(edit, row, 1);
    if (!unit.isEmpty()) grid->addWidget(new QLabel(unit), row, 2);
    // editingFinished, like clicked and activated below, is sent for what the user does and not
    // for setText, setChecked or setCurrentIndex. ShowTestDefinition can therefore fill the
    // widgets one by one without TakeTestDefinition reading a half-filled form back into m_Test.
    connect(edit, &QLineEdit::editingFinished, this, &TChemoSettingsFrm::TakeTestDefinition);
    ++row;
  };
  m_TestNameEdit = Named(new QLineEdit, "TestNameEdit");
  m_WaveEdit = Named(NumberText(new QLineEdit, false), "WaveEdit");
  m_WidthEdit = Named(NumberText(new QLineEdit, false), "WidthEdit");
  m_UnitsEdit = Named(new QLineEdit, "UnitsEdit");
  addEdit(tr("Name"), m_TestNameEdit, {});
  addEdit(tr("Wavelength"), m_WaveEdit, tr("nm"));
  addEdit(tr("Width"), m_WidthEdit, tr("nm"));
  addEdit(tr("Units"), m_UnitsEdit, {});
  m_ConcDecimals = Named(new QComboBox, "ConcDecimals");
  // The index of an item equals its number of decimals, so currentIndex() serves as the value
  // itself.
  for (int d = 0; d <= kMaxDecimals; ++d) m_ConcDecimals->addItem(QString::number(d));
  connect(m_ConcDecimals, &QComboBox::activated, this, &TChemoSettingsFrm::TakeTestDefinition);
  grid->addWidget(new QLabel(tr("Decimals")), row, 0);
  grid->addWidget(m_ConcDecimals, row++, 1);
  m_SideChk = Named(new QCheckBox(tr("Use side wavelength")), "SideChk");
  connect(m_SideChk, &QCheckBox::clicked, this, &TChemoSettingsFrm::TakeTestDefinition);
  grid->addWidget(m_SideChk, row++, 0, 1, 3);
  m_SideEdit = Named(NumberText(new QLineEdit, false), "SideEdit");
  addEdit(tr("Side Wavelength"), m_SideEdit, tr("nm"));
  m_BlankChk = Named(new QCheckBox(tr("Use absorbance blank")), "BlankChk");
  connect(m_BlankChk, &QCheckBox::clicked, this, &TChemoSettingsFrm::TakeTestDefinition);
  grid->addWidget(m_BlankChk, row++, 0, 1, 3);
  m_BlankEdit = Named(NumberText(new QLineEdit, false), "BlankEdit");
  addEdit(tr("Absorbance"), m_BlankEdit, {});
  auto* readBlank = Named(new QPushButton(tr("Read Blank")), "ReadBlankBut");
  connect(readBlank, &QPushButton::clicked, this, &TChemoSettingsFrm::ReadBlankButClick);
  grid->addWidget(readBlank, row++, 1);
  auto* open = Named(new QPushButton(tr("Load definition")), "OpenTestBut");
  connect(open, &QPushButton::clicked, this, &TChemoSettingsFrm::OpenTestButClick);
  grid->addWidget(open, row++, 0, 1, 3);
  auto* save = Named(new QPushButton(tr("Save Definition")), "SaveTestBut");
  connect(save, &QPushButton::clicked, this, &TChemoSettingsFrm::SaveTestButClick);
  grid->addWidget(save, row++, 0, 1, 3);
}

QWidget* TChemoSettingsFrm::BuildCalibration() {
  auto* group = Named(new QGroupBox(tr("Calibration")), "CalibrationGroup");
  auto* layout = new QGridLayout(group);

  auto* dateRow = new QHBoxLayout;
  dateRow->addWidget(new QLabel(tr("Last Calibration")));
  m_CalDateLabel = Named(new QLabel, "CalDateLabel");
  dateRow->addWidget(m_CalDateLabel, 1);
  layout->addLayout(dateRow, 0, 0, 1, 2);

  m_Chart = new QChart;
  m_Chart->legend()->hide();
  m_CurveSeries = new QLineSeries;
  m_PointSeries = new QScatterSeries;
  m_PointSeries->setMarkerSize(8);
  m_Chart->addSeries(m_CurveSeries);
  m_Chart->addSeries(m_PointSeries);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setTitleText(tr("Absorbance"));
  y->setTitleText(tr("Conc[]"));
  m_Chart->addAxis(x, Qt::AlignBottom);
  m_Chart->addAxis(y, Qt::AlignLeft);
  SetAxisRange(x, 0, 1);
  SetAxisRange(y, 0, 1);
  FitTicksToPlotArea(m_Chart);
  // A series can be attached to an axis only when both already belong to the chart, so this
  // follows addSeries and addAxis.
  for (auto* series : {static_cast<QXYSeries*>(m_CurveSeries), static_cast<QXYSeries*>(m_PointSeries)}) {
    series->attachAxis(x);
    series->attachAxis(y);
  }
  // The view takes ownership of the chart, and the chart owns its series and axes.
  auto* view = Named(new QChartView(m_Chart), "Chart1");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(320, 220);
  layout->addWidget(view, 1, 0, 1, 2);

  auto* values = new QGridLayout;
  int row = 0;
  auto addValue = [&](const QString& caption, QLabel*& label, const char* name) {
    values->addWidget(new QLabel(caption), row, 0);
    label = Named(new QLabel, name);
    // Bold returns HTML, so the format is fixed here and not left to Qt's detection.
    label->setTextFormat(Qt::RichText);
    values->addWidget(label, row++, 1);
  };
  addValue(tr("Intercept:"), m_InterceptLbl, "InterceptLbl");
  addValue(tr("Coefficient 1:"), m_Coef1, "Coef1");
  addValue(tr("Coefficient 2:"), m_Coef2, "Coef2");
  addValue(tr("Std. Dev.:"), m_StDev, "StDev");
  layout->addLayout(values, 2, 0);

  auto* curve = Named(new QGroupBox(tr("Calculate Curve")), "CalculateCurveGroup");
  auto* curveLayout = new QVBoxLayout(curve);
  m_LinRadio = Named(new QRadioButton(tr("Lineair Fit")), "LinRadio");
  m_QuadRadio = Named(new QRadioButton(tr("Quadratic Fit")), "QuadRadio");
  m_LinRadio->setChecked(true);
  curveLayout->addWidget(m_LinRadio);
  curveLayout->addWidget(m_QuadRadio);
  layout->addWidget(curve, 2, 1);

  auto* buttons = new QGridLayout;
  auto* calib0 = Named(new QPushButton(tr("Use 0-calibrator")), "Calib0but");
  connect(calib0, &QPushButton::clicked, this, &TChemoSettingsFrm::Calib0butClick);
  auto* calc = Named(new QPushButton(tr("Calculate Calibration")), "CalcCalibBut");
  connect(calc, &QPushButton::clicked, this, &TChemoSettingsFrm::CalculateCalibration);
  m_ReadAbs = Named(new QPushButton(tr("Read Absorbance")), "ReadAbs");
  // Stays disabled until CalibratorGridClickCell has a row to read into.
  m_ReadAbs->setEnabled(false);
  connect(m_ReadAbs, &QPushButton::clicked, this, &TChemoSettingsFrm::ReadAbsClick);
  auto* load = Named(new QPushButton(tr(" Load Calibration")), "LoadCalibBut");
  load->setToolTip(tr("Load Calibration"));
  connect(load, &QPushButton::clicked, this, &TChemoSettingsFrm::ChooseCalibrationFile);
  buttons->addWidget(calib0, 0, 0);
  buttons->addWidget(calc, 0, 1);
  buttons->addWidget(m_ReadAbs, 1, 0);
  buttons->addWidget(load, 1, 1);
  // Equal columns: the caption of "Read Absorbance" changes with the row and must not move the others.
  buttons->setColumnStretch(0, 1);
  buttons->setColumnStretch(1, 1);
  layout->addLayout(buttons, 3, 0, 1, 2);

  m_Grid = Named(new QTableWidget(kCalibratorRows, 4), "CalibratorGrid");
  m_Grid->setHorizontalHeaderLabels({tr("Points"), tr("Abs"), tr("Conc"), tr("Conc (fit)")});
  m_Grid->verticalHeader()->hide();
  m_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  m_Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  m_Filling = true;
  // Each cell gets an item here, and later code changes only the texts. SetCell, CalibratorTexts
  // and the snapshot in showEvent rely on this: they use item() without testing for null.
  for (int r = 0; r < kCalibratorRows; ++r) {
    auto* number = new QTableWidgetItem(QString::number(r + 1));
    // Without the editable flag the row number cannot be typed over.
    number->setFlags(Qt::ItemIsEnabled);
    number->setTextAlignment(Qt::AlignCenter);
    m_Grid->setItem(r, kPointsColumn, number);
    for (int c = kAbsColumn; c <= kFitColumn; ++c) m_Grid->setItem(r, c, new QTableWidgetItem);
  }
  m_Filling = false;
  connect(m_Grid, &QTableWidget::cellChanged, this, &TChemoSettingsFrm::CellChanged);
  // Both signals are needed: moving by keyboard changes the current cell without a click, and a
  // click on the cell that is already current does not change it. Rows are passed counted from 1,
  // as the first column shows them.
  connect(m_Grid, &QTableWidget::cellClicked, this,
          [this](int row, int column) { CalibratorGridClickCell(column, row + 1); });
  connect(m_Grid, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
    // The row is -1 when the table no longer has a current cell.
    if (row >= 0) CalibratorGridClickCell(column, row + 1);
  });
  m_Grid->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* clearRow = Named(new QAction(tr("Clear row"), m_Grid), "Remove1");
  connect(clearRow, &QAction::triggered, this, &TChemoSettingsFrm::Remove1Click);
  m_Grid->addAction(clearRow);
  m_Grid->installEventFilter(this);
  m_Grid->setMinimumHeight(200);
  layout->addWidget(m_Grid, 4, 0, 1, 2);
  layout->setRowStretch(4, 1);
  return group;
}

bool TChemoSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
  // Delete clears the row, as the menu item does (while a cell is being edited the editor has the key).
  if (watched == m_Grid && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    Remove1Click();
    // Handled here, so the key does not reach the table as well.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- OK and Cancel ------------------------------------------------------------------------------

void TChemoSettingsFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimized window is
  // restored. Taking the snapshot again then would include rows typed since the dialog was opened,
  // and Cancel could no longer remove them.
  if (event->spontaneous()) return;
  m_ShownCells.assign(kCalibratorRows, {});
  for (int r = 0; r < kCalibratorRows; ++r)
    for (int c = kAbsColumn; c <= kFitColumn; ++c) m_ShownCells[size_t(r)].push_back(m_Grid->item(r, c)->text());
  m_ShownQuadratic = m_QuadRadio->isChecked();
}

// OK, Cancel, Escape and closing the dialog all arrive here, so this is the one place where the
// working values are kept or dropped. It happens before QDialog::done, which hides the dialog and
// sends the finished signals, so whoever waits for the result finds the values settled.
void TChemoSettingsFrm::done(int result) {
  if (result == QDialog::Accepted)
    Apply();
  else
    TakeBackApplied();
  QDialog::done(result);
}

// Makes the working values the state that Cancel returns to. The loads from outside the dialog
// call it too, so that a later Cancel does not go back to the test before them.
void TChemoSettingsFrm::Apply() { m_Applied = {m_Test, m_Calibration, m_DefinitionFile}; }

// Restores the values first and the widgets from them, then lays the snapshot from showEvent over
// the table and the fit choice. The snapshot has to come last, because ShowCalibration writes the
// same cells and radio buttons.
void TChemoSettingsFrm::TakeBackApplied() {
  m_Test = m_Applied.Test;
  m_Calibration = m_Applied.Calibration;
  m_DefinitionFile = m_Applied.DefinitionFile;
  // Goes before ShowCalibration, which takes the number of decimals and the units from the widgets
  // filled here.
  ShowTestDefinition();
  ShowCalibration();
  // What the table showed besides the calibration (rows typed for the next one) comes back as well.
  if (m_ShownCells.size() == size_t(kCalibratorRows)) {
    for (int r = 0; r < kCalibratorRows; ++r)
      for (int c = kAbsColumn; c <= kFitColumn; ++c) SetCell(r, c, m_ShownCells[size_t(r)][size_t(c - kAbsColumn)]);
    m_QuadRadio->setChecked(m_ShownQuadratic);
    m_LinRadio->setChecked(!m_ShownQuadratic);
  }
}

// ---- Test definition ----------------------------------------------------------------------------

void TChemoSettingsFrm::SetDataFolder(const std::filesystem::path& folder) { m_DataFolder = folder; }

// The edits show rounded values, one decimal for wavelengths and three for the blank, and OK reads
// these texts back. A blank of 0.12345 from a file is therefore 0.123 after OK.
void TChemoSettingsFrm::ShowTestDefinition() {
  m_TestNameEdit->setText(Q(m_Test.TestName));
  m_WaveEdit->setText(Wavelength(m_Test.PrimaryWave));
  m_WidthEdit->setText(Wavelength(m_Test.WaveWidth));
  m_SideEdit->setText(Wavelength(m_Test.SideWave));
  m_UnitsEdit->setText(Q(m_Test.Units));
  // The list has no item beyond kMaxDecimals, so a larger number from a file selects the last one.
  m_ConcDecimals->setCurrentIndex(std::min<int>(m_Test.Decimals, kMaxDecimals));
  m_SideChk->setChecked(m_Test.UseSide);
  m_BlankChk->setChecked(m_Test.UseBlank);
  m_BlankEdit->setText(Fixed(m_Test.BlankWave, 3));
}

void TChemoSettingsFrm::TakeTestDefinition() {
  m_Test.TestName = S(m_TestNameEdit->text());
  m_Test.PrimaryWave = static_cast<float>(ParsedEdit(m_WaveEdit));
  m_Test.WaveWidth = static_cast<float>(ParsedEdit(m_WidthEdit));
  m_Test.SideWave = static_cast<float>(ParsedEdit(m_SideEdit));
  m_Test.Units = S(m_UnitsEdit->text());
  // With no item selected the index is -1, which counts as 0 decimals.
  m_Test.Decimals = static_cast<uint8_t>(std::clamp(m_ConcDecimals->currentIndex(), 0, kMaxDecimals));
  m_Test.UseSide = m_SideChk->isChecked();
  m_Test.UseBlank = m_BlankChk->isChecked();
  // Switched off, the blank is stored as 0 while its edit keeps the text, so ticking the box again
  // brings the typed value back.
  m_Test.BlankWave = m_BlankChk->isChecked() ? static_cast<float>(ParsedEdit(m_BlankEdit)) : 0.0f;
}

// Looks for the first fault in a fixed order: the texts of the fields in use, the width, then the
// device. It tells the user, puts the cursor in the field concerned and returns false.
// TakeTestDefinition has to run before it, because the width and device checks read m_Test and not
// the edits.
bool TChemoSettingsFrm::ParametersInOrder() {
  const struct {
    QLineEdit* Edit;
    QString Name;
    bool InUse;
  } fields[] = {{m_WaveEdit, tr("Wavelength"), true},
                {m_WidthEdit, tr("Width"), true},
                {m_SideEdit, tr("Side Wavelength"), m_SideChk->isChecked()},
                {m_BlankEdit, tr("Absorbance"), m_BlankChk->isChecked()}};
  QString fault;
  QLineEdit* at = nullptr;
  for (const auto& field : fields) {
    // A side wavelength or blank that is switched off may hold any text without holding up OK.
    if (!field.InUse) continue;
    const QString text = field.Edit->text().trimmed();
    double value = 0;
    if (text.isEmpty())
      fault = "\"" + field.Name + "\" is empty: type a number.";
    else if (!TryStrToFloatAnySep(S(text), value, UserDecimalSeparator()))
      fault = "\"" + field.Name + "\" (" + text + ") is not a number.";
    if (!fault.isEmpty()) {
      at = field.Edit;
      break;
    }
  }
  // The window around a wavelength reaches the width either side of it: no width, no window.
  if (fault.isEmpty() && !(m_Test.WaveWidth > 0)) {
    // The negated comparison above refuses a width that is not a number as well as zero and
    // negative ones.
    fault = "\"" + tr("Width") + "\" (" + m_WidthEdit->text().trimmed() + ") must lie above 0 nm.";
    at = m_WidthEdit;
  }
  if (fault.isEmpty() && DeviceCheck) {
    // Asked only when the texts and the width are in order, so the check gets a test made of real
    // numbers. An empty text in its answer means no fault, and the field chosen below is then not
    // used.
    const TDeviceFault device = DeviceCheck(m_Test);
    fault = Q(device.Text);
    at = device.Side ? m_SideEdit : m_WaveEdit;
  }
  if (fault.isEmpty()) return true;
  // The field may be destroyed while the message is on the screen, so after it only this guarded
  // pointer is used and no member.
  const QPointer<QLineEdit> field(at);
  ShowUserMessage(S(fault));
  if (field != nullptr) {
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
  }
  return false;
}

void TChemoSettingsFrm::OpenTestButClick() {
  Log("LOAD TEST DEFINITION CLICKED");
  QPointer<TChemoSettingsFrm> self(this);
  const QString chosen = AskFileName(ChemoDialogs().FileDialog, this,
                                     {.Title = tr("Load definition"),
                                      .Folder = Q(ChemFolder(m_DataFolder).string()),
                                      .Filter = tr("Test Definition files (*.tdf.xml *.TDF.XML)")});
  // The window (and this dialog with it) may have closed while the file dialog ran.
  if (!self || chosen.isEmpty()) return;
  // From here on only the working values change. m_Applied keeps the former test until OK, so
  // Cancel undoes the load.
  const std::filesystem::path file = S(chosen);
  if (ReadTestDefinition(file, m_Test) == TChemoReadResult::Unreadable)
    ShowUserMessage("The test definition " + file.string() + " cannot be read.");
  m_DefinitionFile = file;
  ShowTestDefinition();
  // The name edit now shows the name from the file just read. The calibration is looked for beside
  // that file, whereas LoadTestWithCalibration looks under the data folder.
  const auto calibration = CalibrationFileIn(file.parent_path(), S(m_TestNameEdit->text()));
  std::error_code ec;
  // With an error code exists() does not throw; a path that cannot be examined counts as absent.
  if (calibration && std::filesystem::exists(*calibration, ec)) {
    ReadCalibration(*calibration, m_Calibration);
    ShowCalibration();
  }
}

void TChemoSettingsFrm::SaveTestButClick() {
  Log("SAVE TEST DEFINITION CLICKED");
  std::error_code ec;
  // Made before the question, so that the file dialog has a folder to open in. An error is not
  // reported here; a failed write gives its own message below.
  std::filesystem::create_directories(ChemFolder(m_DataFolder), ec);
  QPointer<TChemoSettingsFrm> self(this);
  const QString chosen = AskFileName(ChemoDialogs().FileDialog, this,
                                     {.Mode = TFileDialogMode::Save,
                                      .Title = tr("Save Definition"),
                                      .Folder = Q(ChemFolder(m_DataFolder).string()),
                                      .Filter = tr("Test Definition xml files (*.tdf.xml *.TDF.XML)"),
                                      .Extension = QStringLiteral("tdf.xml"),
                                      .ExtensionRequired = true});
  // The window (and this dialog with it) may have closed while the file dialog ran.
  if (!self || chosen.isEmpty()) return;
  // Takes the edits as they stand after the file dialog, so the file holds what the user sees.
  TakeTestDefinition();
  const std::filesystem::path file = S(chosen);
  if (const TFileResult written = WriteTestDefinition(file, m_Test); !written) {
    ShowUserMessage(written.Message);
    return;
  }
  // Set only after a successful write, so a failed save leaves the former file as the test's
  // definition.
  m_DefinitionFile = file;
}

// Loads a test without asking or telling the user anything. Unless the definition is read
// successfully, the remembered file and the calibration stay as they were. The widgets are
// refreshed and the state applied in either case, so Cancel returns to what is shown here.
void TChemoSettingsFrm::LoadTestWithCalibration(const std::filesystem::path& file) {
  std::error_code ec;
  if (!file.empty() && std::filesystem::exists(file, ec) &&
      ReadTestDefinition(file, m_Test) == TChemoReadResult::Read) {
    m_DefinitionFile = file;
    // The calibration of the test just read, whatever the name field showed.
    const auto calibration = CalibrationFile(m_DataFolder, m_Test.TestName);
    if (calibration && std::filesystem::exists(*calibration, ec)) ReadCalibration(*calibration, m_Calibration);
  }
  ShowTestDefinition();
  ShowCalibration();
  Apply();
}

// Takes the test as the caller passes it: the file is only remembered as its origin and not read.
// Just the calibration comes from disk, found by the test's name under the data folder.
void TChemoSettingsFrm::UseSessionTest(const TTestDefine& test, const std::filesystem::path& file) {
  m_Test = test;
  m_DefinitionFile = file;
  std::error_code ec;
  const auto calibration = CalibrationFile(m_DataFolder, m_Test.TestName);
  if (calibration && std::filesystem::exists(*calibration, ec)) ReadCalibration(*calibration, m_Calibration);
  ShowTestDefinition();
  ShowCalibration();
  Apply();
}

// Only stores the latest values. Read Blank later takes primary minus side, and Read Absorbance
// takes the corrected absorbance, so each button uses the last spectrum handed in before the
// click.
void TChemoSettingsFrm::SetMeasured(double primary, double side, double corrected, double concentration) {
  m_Primary = primary;
  m_Side = side;
  m_Corrected = corrected;
  m_Concentration = concentration;
}

void TChemoSettingsFrm::ReadBlankButClick() {
  Log("READ BLANK CLICKED");
  if (!m_BlankChk->isChecked()) {
    m_Test.BlankWave = 0;
    return;
  }
  // The blank is the primary less the side absorbance, not m_Corrected. It is read back from the
  // edit, so the stored value has the same three decimals as the shown one: 0.12345 is kept as
  // 0.123.
  m_BlankEdit->setText(Fixed(m_Primary - m_Side, 3));
  m_Test.BlankWave = static_cast<float>(ParsedEdit(m_BlankEdit));
}

// ---- Calibrator table ----------------------------------------------------------------------------

QString TChemoSettingsFrm::FormatConcentration(double value) const {
  // An index of -1, with nothing selected, counts as 0 decimals.
  return Fixed(value, std::max(m_ConcDecimals->currentIndex(), 0));
}

// Writes a cell on the program's behalf. While m_Filling is set, CellChanged returns at once and
// does not handle the text as typed input. The former value is put back instead of false, so a
// call within a longer filling does not end that filling.
void TChemoSettingsFrm::SetCell(int row, int column, const QString& text) {
  const bool filling = m_Filling;
  m_Filling = true;
  m_Grid->item(row, column)->setText(text);
  m_Filling = filling;
}

void TChemoSettingsFrm::CellChanged(int row, int column) {
  if (m_Filling || column < kAbsColumn || column > kFitColumn) return;
  const std::string text = S(m_Grid->item(row, column)->text());
  double value = 0;
  // A number is shown in the column's format; anything else stays as typed, so that the calculation
  // can say "Incorrect Input!" instead of taking it for 0, and an emptied cell stays empty.
  if (!TryStrToFloatAnySep(text, value, UserDecimalSeparator())) return;
  // With two decimals chosen, a typed concentration of 12.5 becomes 12.50, and an absorbance of
  // 0.51234 becomes 0.512. The calculation reads these texts, so it works with the rounded
  // numbers.
  SetCell(row, column, column == kAbsColumn ? Fixed(value, 3) : FormatConcentration(value));
}

// The row counts from 1, and m_SelectedRow keeps that count, so 0 can stand for no row;
// ReadAbsClick takes 1 off again. The choice stays when the focus moves on to the button.
void TChemoSettingsFrm::CalibratorGridClickCell(int /*column*/, int row) {
  if (row <= 0 || row > kCalibratorRows) return;
  m_SelectedRow = row;
  m_ReadAbs->setEnabled(true);
  m_ReadAbs->setText(tr("Read Absorbance point #") + QString::number(row));
}

void TChemoSettingsFrm::ReadAbsClick() {
  Log("READ ABSORBANCE CLICKED");
  if (m_SelectedRow <= 0) return;
  // SetCell bypasses the formatting in CellChanged, so the text is given its three decimals here.
  SetCell(m_SelectedRow - 1, kAbsColumn, Fixed(m_Corrected, 3));
}

void TChemoSettingsFrm::Calib0butClick() {
  Log("USE 0-CALIBRATOR CLICKED");
  // The zero point always goes into the first row and replaces the absorbance and concentration
  // there; the other rows stay.
  SetCell(0, kAbsColumn, Fixed(0, 3));
  SetCell(0, kConcColumn, FormatConcentration(0));
}

void TChemoSettingsFrm::Remove1Click() {
  const int current = m_Grid->currentRow();
  if (current < 0) return;
  // Works from the top down, so that each row is copied before it is overwritten. With A, B and C
  // in the first three rows and B current, C moves to the second row, the rows below follow, and
  // the last row is emptied.
  for (int r = current; r < kCalibratorRows - 1; ++r)
    for (int c = kAbsColumn; c <= kFitColumn; ++c) SetCell(r, c, m_Grid->item(r + 1, c)->text());
  for (int c = kAbsColumn; c <= kFitColumn; ++c) SetCell(kCalibratorRows - 1, c, QString());
}

// Hands over all rows as texts, empty ones too, so that FitCalibration can tell an empty cell from
// one that holds no number.
std::vector<TCalibratorTexts> TChemoSettingsFrm::CalibratorTexts() const {
  std::vector<TCalibratorTexts> rows;
  for (int r = 0; r < kCalibratorRows; ++r)
    rows.push_back({S(m_Grid->item(r, kAbsColumn)->text()), S(m_Grid->item(r, kConcColumn)->text())});
  return rows;
}

// ---- Calibration --------------------------------------------------------------------------------

void TChemoSettingsFrm::CalculateCalibration() {
  Log("CALCULATE CALIBRATION CLICKED");
  // Works on a separate result: m_Calibration is replaced only after the user answers Yes, so each
  // early return leaves the former calibration in place.
  const TCalibrationFit fit = FitCalibration(CalibratorTexts(), !m_LinRadio->isChecked());
  switch (fit.Outcome) {
    case TFitOutcome::IncorrectInput:
      ShowUserMessage("Incorrect Input!");
      return;
    case TFitOutcome::TooFewPoints:
      return;
    case TFitOutcome::RegressionFailed:
      // Saying nothing would leave the user believing the line was calculated and saved.
      ShowUserMessage("Coefficients could not be calculated!");
      return;
    case TFitOutcome::Fitted:
      break;
  }
  // Looked at before the question, because the calibration could not be saved without a file name.
  // The copy taken here is also the name stored in the calibration.
  const std::string name = S(m_TestNameEdit->text());
  if (!CalibrationFile(m_DataFolder, name)) {
    ShowUserMessage("Please enter a test name: the calibration is saved under it.");
    return;
  }
  QPointer<TChemoSettingsFrm> self(this);
  const TMsgDlgButton answer = ProgramServices().AskUser(CalibrationQuestion(fit, UserDecimalSeparator()),
                                                         TMsgDlgType::Confirmation, mbYes | mbNo);
  // The question is a nested wait that the dialog may not survive, so self is tested before any
  // member is used.
  if (!self || answer != mbYes) return;
  m_Calibration = CalibrationFromFit(fit, name, WallClockNow());
  ShowCalibration();
  // Written now and not on OK. A Cancel afterwards brings back the former calibration in memory,
  // while the file keeps this one.
  SaveCalibrationFile();
}

void TChemoSettingsFrm::SaveCalibrationFile() {
  const auto file = CalibrationFile(m_DataFolder, S(m_TestNameEdit->text()));
  if (!file) return;
  std::error_code ec;
  // An error is passed over here, because the write that follows fails too and reports it.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (const TFileResult written = WriteCalibration(*file, m_Calibration); !written) ShowUserMessage(written.Message);
}

void TChemoSettingsFrm::ChooseCalibrationFile() {
  Log("LOAD CALIBRATION CLICKED");
  QPointer<TChemoSettingsFrm> self(this);
  const QString chosen = AskFileName(ChemoDialogs().FileDialog, this,
                                     {.Title = tr("Load Calibration"),
                                      .Folder = Q(ChemFolder(m_DataFolder).string()),
                                      .Filter = tr("Calibration xml files (*.cal.xml *.CAL.XML)")});
  // The window (and this dialog with it) may have closed while the file dialog ran.
  if (!self || chosen.isEmpty()) return;
  if (ReadCalibration(S(chosen), m_Calibration) == TChemoReadResult::Unreadable)
    ShowUserMessage("The calibration " + S(chosen) + " cannot be read.");
  ShowCalibration();
}

// Shows the coefficients, then rebuilds the table, the chart and the fit choice from the
// calibrators. Concentrations follow the decimals box and the axis title follows the units edit,
// so the test definition has to be shown first.
void TChemoSettingsFrm::ShowCalibration() {
  m_CalDateLabel->setText(Q(FormatDateTime("dd-mmm-yyyy", m_Calibration.CalibDate)));
  m_InterceptLbl->setText(Bold(m_Calibration.Intercept));
  m_Coef1->setText(Bold(m_Calibration.Slope));
  m_Coef2->setText(Bold(m_Calibration.Slope2));
  m_StDev->setText(Bold(m_Calibration.StDev));
  m_CurveSeries->clear();
  m_PointSeries->clear();
  // Without calibrators only the labels change and the chart is emptied; the table keeps what was
  // typed. The code below counts on at least one point when it calls first().
  if (m_Calibration.Calibrators.empty()) return;
  QList<QPointF> points;
  for (int i = 0; i < kCalibratorRows; ++i) {
    if (i < m_Calibration.NrCalibrators()) {
      const TCalibrator& c = m_Calibration.Calibrators[size_t(i)];
      points.append({c.Absorbance, c.Concentration});
      SetCell(i, kAbsColumn, Fixed(c.Absorbance, 3));
      SetCell(i, kConcColumn, FormatConcentration(c.Concentration));
      SetCell(i, kFitColumn, FormatConcentration(c.Fitted));
    } else {
      // The table holds the calibration and nothing else: a row left over from before would be
      // counted again by the next calculation.
      for (int c = kAbsColumn; c <= kFitColumn; ++c) SetCell(i, c, QString());
    }
  }
  // replace() puts in the whole list with one update of the chart, where append() would cause one
  // for each point.
  m_PointSeries->replace(points);
  QList<QPointF> curve;
  for (const TCurvePoint& p : CalibrationCurve(m_Calibration)) curve.append({p.Absorbance, p.Concentration});
  m_CurveSeries->replace(curve);
  // The range covers the curve as well as the points, because a quadratic curve can rise or fall
  // beyond the calibrators between them.
  double xLow = points.first().x(), xHigh = xLow, yLow = points.first().y(), yHigh = yLow;
  for (const QPointF& p : points + curve) {
    xLow = std::min(xLow, p.x());
    xHigh = std::max(xHigh, p.x());
    yLow = std::min(yLow, p.y());
    yHigh = std::max(yHigh, p.y());
  }
  auto* x = static_cast<QValueAxis*>(m_Chart->axes(Qt::Horizontal).first());
  auto* y = static_cast<QValueAxis*>(m_Chart->axes(Qt::Vertical).first());
  FitAxis(x, xLow, xHigh);
  FitAxis(y, yLow, yHigh);
  // The choice follows the calibration shown, so calculating again uses the same kind of fit
  // unless the user changes it.
  m_QuadRadio->setChecked(m_Calibration.QuadFit);
  m_LinRadio->setChecked(!m_Calibration.QuadFit);
  // Axis titles are drawn as HTML, so a units text with an angle bracket or ampersand has to be
  // escaped to appear as typed.
  y->setTitleText(tr("Conc") + " [" + m_UnitsEdit->text().toHtmlEscaped() + "]");
}

}  // namespace lumetra8::chemometry
