/*
 * Runs a multiplexer's side panel and the dialog that edits its sequence of steps. User actions go
 * straight to the multiplexer, and its events bring the channel list, switch and check box back in
 * line with it. Device manager events feed the ticker m_Thread with the cycle time and the start,
 * restart and stop of rounds, and the Show methods put its bar, countdown and settling position on
 * screen. The dialog keeps no copy of the steps: edits are written to the multiplexer and the grid
 * is refilled from it. On release the ticker stops before the events are detached and the device
 * pointer is cleared.
 */
#include "settings/MultiplexerPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "SharedSource/DebugLog.h"
#include "devices/DeviceFiles.h"
#include "devices/DeviceManager.h"
#include "devices/MultiplexerBase.h"
#include "devices/MuxDeviceFOM.h"
#include "settings/PanelLogic.h"
#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {
namespace {

// One handler serves all panels. As a local static it is created on first use, so it can be set
// before any panel exists; until then it is empty, which AccessorySettingsClick tests for.
std::function<void(TMultiplexerBase&)>& AccessorySettingsHandler() {
  static std::function<void(TMultiplexerBase&)> handler;
  return handler;
}

// The order is relied on by the header labels and by the values and captions arrays in
// RefreshGrid, so a column added or moved here must be changed there too. kColumns is the count,
// 7.
enum Column { kColPosition = 0, kColSettle, kColMinimal, kColMeasurements, kColDelete, kColUp, kColDown, kColumns };

}  // namespace

// --- Sequencer window ---------------------------------------------------------------------------------

TMultiplexerSequencerFrm::TMultiplexerSequencerFrm(QWidget* owner) : QDialog(owner) {
  setObjectName("MultiplexerSequencerFrm");
  setWindowTitle(tr("Sequencer"));
  auto* box = new QGroupBox(tr("Sequencer"), this);
  AddStepBtn = new QPushButton(tr("Add Step"), box);
  AddStepBtn->setObjectName("AddStepBtn");
  // The grid starts without rows and is filled when the dialog is shown.
  SequenceGrid = new QTableWidget(0, kColumns, box);
  SequenceGrid->setObjectName("SequenceGrid");
  SequenceGrid->setHorizontalHeaderLabels(
      {"Position", "Settle time (ms)", "Minimal time (ms)", "Measurements", "Delete", "Up", "Down"});
  SequenceGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(AddStepBtn, 0, Qt::AlignLeft);
  boxLayout->addWidget(SequenceGrid);
  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName("OKBtn");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addWidget(OKBtn, 0, Qt::AlignRight);
  resize(640, 320);
  connect(AddStepBtn, &QPushButton::clicked, this, &TMultiplexerSequencerFrm::AddSequenceClick);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  // itemChanged also fires when code sets a cell, so the flag keeps a refill from being taken for
  // the user's edits.
  connect(SequenceGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!m_Refreshing) SequenceGridEditChange(item->column(), item->row(), item->text());
  });
}

void TMultiplexerSequencerFrm::SetMultiplexer(TMultiplexerBase* multiplexer) {
  // The dialog does not own the multiplexer. Passing null detaches it, after which the editing
  // methods return without doing anything.
  m_Multiplexer = multiplexer;
  m_Names.clear();
  if (multiplexer != nullptr)
    for (int32_t i = 0; i <= multiplexer->SelectableChannelCount(); ++i)
      m_Names << QString::fromStdString(multiplexer->ChannelName(i));
}

QStringList TMultiplexerSequencerFrm::PositionNames() const {
  QStringList names;
  if (m_Multiplexer == nullptr) return names;
  // The last position is included: with 3 used channels the names run from 0 to 3, four in all.
  // The index in the list is therefore the position number itself, which SetStepPosition receives
  // unchanged.
  const int32_t last = m_Multiplexer->UseAllSelectableChannels() ? m_Multiplexer->SelectableChannelCount()
                                                                 : m_Multiplexer->UsedChannelCount();
  for (int32_t i = 0; i <= last; ++i) names << QString::fromStdString(m_Multiplexer->ChannelName(i));
  return names;
}

void TMultiplexerSequencerFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Steps may have changed while the dialog was closed, so each showing reads them again.
  RefreshGrid();
}

void TMultiplexerSequencerFrm::done(int result) {
  // QDialog brings both accept and reject through done(), so the call below is made however the
  // dialog ends. The pointer is null if the panel was released while the dialog was open.
  QDialog::done(result);
  if (m_Multiplexer != nullptr) m_Multiplexer->SayUnreachableSteps(true);
}

void TMultiplexerSequencerFrm::RefreshGrid() {
  if (m_Multiplexer == nullptr) return;
  m_Refreshing = true;
  // The grid's signals are blocked until the function returns, because filling the cells would
  // otherwise emit itemChanged for each one.
  const QSignalBlocker block(SequenceGrid);
  m_Names = PositionNames();
  const int steps = m_Multiplexer->StepCount();
  // One blank row follows the steps: 3 steps give 4 rows, and an edit in row 3 creates the fourth
  // step.
  SequenceGrid->setRowCount(steps + 1);
  for (int row = 0; row <= steps; ++row) {
    const bool isStep = row < steps;
    TSequenceStep step;
    if (isStep) m_Multiplexer->GetSequenceStep(row, step);
    // An existing combo box is kept and only refilled. A refill therefore does not destroy the
    // widget the user has just worked with, unless its row disappears.
    auto* combo = qobject_cast<QComboBox*>(SequenceGrid->cellWidget(row, kColPosition));
    if (combo == nullptr) {
      combo = new QComboBox;
      SequenceGrid->setCellWidget(row, kColPosition, combo);
      // The row is looked up when the user chooses, so the connection does not depend on the row
      // number at creation. activated fires only for user choices, so the refill below does not
      // trigger it.
      connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        for (int r = 0; r < SequenceGrid->rowCount(); ++r)
          if (SequenceGrid->cellWidget(r, kColPosition) == combo) SequenceGridComboChange(r, index);
      });
    }
    {
      const QSignalBlocker blockCombo(combo);
      combo->clear();
      combo->addItems(m_Names);
      // An index of -1 leaves the blank row with no position chosen.
      combo->setCurrentIndex(isStep ? step.Position : -1);
    }
    // The order follows the columns from kColSettle on: column 2, kColMinimal, takes values[1],
    // the delay.
    const int values[] = {step.SettlingTime, step.Delay, step.Measurements};
    for (int c = kColSettle; c <= kColMeasurements; ++c) {
      auto* item = new QTableWidgetItem(isStep ? QString::number(values[c - kColSettle]) : QString());
      // The table takes ownership of the new item and deletes the one it replaces, so a refill
      // must not run while a signal about an old item is being handled.
      SequenceGrid->setItem(row, c, item);
    }
    const char* captions[] = {"Delete", "up", "down"};
    for (int c = kColDelete; c <= kColDown; ++c) {
      // The blank row has no buttons. After a delete takes 3 steps down to 2, row 2 turns from a
      // step into the blank row and loses its buttons here.
      if (!isStep) {
        SequenceGrid->removeCellWidget(row, c);
        continue;
      }
      if (SequenceGrid->cellWidget(row, c) != nullptr) continue;
      auto* button = new QPushButton(captions[c - kColDelete]);
      SequenceGrid->setCellWidget(row, c, button);
      connect(button, &QPushButton::clicked, this, [this, button, c] {
        for (int r = 0; r < SequenceGrid->rowCount(); ++r)
          if (SequenceGrid->cellWidget(r, c) == button) {
            SequenceGridButtonClick(c, r);
            // The click has been handled, so the search ends without looking at the grid again.
            return;
          }
      });
    }
  }
  m_Refreshing = false;
}

void TMultiplexerSequencerFrm::AddSequenceClick() {
  if (m_Multiplexer == nullptr) return;
  m_Multiplexer->AddSequenceStep();
  // Add Step lies outside the grid, so the refill cannot remove the button being clicked and need
  // not be queued.
  RefreshGrid();
}

void TMultiplexerSequencerFrm::SequenceGridButtonClick(int column, int row) {
  // Only rows that hold a step are accepted, which excludes the blank row at the end.
  if (m_Multiplexer == nullptr || row < 0 || row >= m_Multiplexer->StepCount()) return;
  if (column == kColDelete)
    m_Multiplexer->DeleteSequenceStep(row);
  else if (column == kColUp)
    m_Multiplexer->MoveSequenceStep(row, true);
  else if (column == kColDown)
    m_Multiplexer->MoveSequenceStep(row, false);
  // The button may be gone with its row: the grid is rebuilt after this click has returned.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<TMultiplexerSequencerFrm>(this)] {
        if (self) self->RefreshGrid();
      },
      Qt::QueuedConnection);
}

void TMultiplexerSequencerFrm::SequenceGridComboChange(int row, int index) {
  if (m_Multiplexer == nullptr || row < 0) return;
  // Must come before the position is set: on the blank row it adds the step that SetStepPosition
  // then changes. With 2 steps, a choice in row 2 first makes a third step.
  SequenceGridGetEditorType(row);
  m_Multiplexer->SetStepPosition(row, index);
}

void TMultiplexerSequencerFrm::SequenceGridEditChange(int column, int row, const QString& text) {
  if (m_Multiplexer == nullptr || row < 0 || text.trimmed().isEmpty()) return;
  // toInt fails for text such as "12a" and for numbers beyond the range of int; in both cases no
  // step is added or changed.
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok) return;
  // Called only after the text has proved to be a number, so a bad entry in the blank row does not
  // create a step.
  SequenceGridGetEditorType(row);
  if (column == kColSettle)
    m_Multiplexer->SetStepSettlingTime(row, value);
  else if (column == kColMinimal)
    m_Multiplexer->SetStepDelay(row, value);
  else if (column == kColMeasurements)
    m_Multiplexer->SetStepMeasurements(row, value);
  // This runs inside itemChanged for an item that the refill would delete, so the refill waits
  // until the signal has returned. The QPointer covers a dialog deleted in the meantime.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<TMultiplexerSequencerFrm>(this)] {
        if (self) self->RefreshGrid();
      },
      Qt::QueuedConnection);
}

void TMultiplexerSequencerFrm::SequenceGridGetEditorType(int row) {
  // Rows that already hold a step need nothing; only an edit in the blank row goes on to add one.
  if (m_Multiplexer == nullptr || row < m_Multiplexer->StepCount()) return;
  m_Multiplexer->AddSequenceStep();
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<TMultiplexerSequencerFrm>(this)] {
        if (self) self->RefreshGrid();
      },
      Qt::QueuedConnection);
}

// --- Panel --------------------------------------------------------------------------------------------

void TMultiplexerPanel::SetAccessorySettingsHandler(std::function<void(TMultiplexerBase&)> handler) {
  // Replaces the handler for all panels at once; an empty one makes the accessory button do
  // nothing.
  AccessorySettingsHandler() = std::move(handler);
}

TMultiplexerPanel::TMultiplexerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler)
    : TBasePanel(group, listIndex, device, styler) {
  // The check permits the static_cast in Mux(). If it fails, no thread is started and the controls
  // stay null.
  if (m_Device == nullptr || dynamic_cast<TMultiplexerBase*>(m_Device) == nullptr) return;
  TMultiplexerBase& mux = Mux();
  m_OnRequested = false;
  // The ticker is given the multiplexer and this panel by reference, so it has to be stopped
  // before either goes. It starts before the bar and labels exist, which the null tests in the
  // Show methods allow for.
  m_Thread = std::make_unique<TMultiplexerThread>(mux, *this);
  m_Thread->Start();
  InfoPanel = new QWidget(m_GroupPanel);
  InfoPanel->setObjectName("InfoPanel");
  SetStyler(m_NormalStyler);

  MakeToolBar();
  int x = FirstButtonX();
  SpectrometerSettingsBtn = AddToolButton(m_Toolbar, x, "SpectrometerSettingsBtn");
  SetButtonImage(SpectrometerSettingsBtn, m_Images, kImageSettings);
  connect(SpectrometerSettingsBtn, &QToolButton::clicked, this, &TMultiplexerPanel::SpectrometerSettingsClick);
  AccessorySettingsBtn = AddToolButton(m_Toolbar, x, "AccessorySettingsBtn");
  SetButtonImage(AccessorySettingsBtn, m_Images, kImageAccessorySettings);
  connect(AccessorySettingsBtn, &QToolButton::clicked, this, &TMultiplexerPanel::AccessorySettingsClick);
  // Without a sequencer its button, check box and dialog stay null, so code that uses them tests
  // the pointers.
  if (mux.HasSequencer()) {
    SequencerBtn = AddToolButton(m_Toolbar, x, "SequencerBtn");
    SetButtonImage(SequencerBtn, m_Images, kImageSequencer);
    connect(SequencerBtn, &QToolButton::clicked, this, &TMultiplexerPanel::SequencerClick);
  }
  if (mux.Kind == kDeviceKindMotorMultiplexer) {
    x += 43;  // one slot stays empty
    OnOffBtn = AddToolButton(m_Toolbar, x, "OnOffBtn");
    SetButtonImage(OnOffBtn, m_Images, mux.IsActive() ? kImageActive : kImageInactive);
    connect(OnOffBtn, &QToolButton::clicked, this, &TMultiplexerPanel::OnOffClick);
  }

  const int width = m_GroupPanel->width() - 2;
  ProgressBar = new QProgressBar(m_GroupPanel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(1, m_Toolbar->y() + m_Toolbar->height(), width, 8);
  ProgressBar->setRange(0, 1000);
  ProgressBar->setTextVisible(false);
  ProgressBar->setStyleSheet(
      "QProgressBar { background: white; border: none; }"
      "QProgressBar::chunk { background: #00c000; }");
  // The hidden bar still has its 8 pixels, since the info panel is placed below it; showing it
  // moves nothing.
  ProgressBar->hide();

  InfoPanel->setGeometry(1, ProgressBar->y() + ProgressBar->height(), width, 60);
  InfoPanel->setStyleSheet("QWidget#InfoPanel { background: white; }");
  InfoPanel->setAttribute(Qt::WA_StyledBackground);
  ChannelLabel = new QLabel("Current Channel:", InfoPanel);
  ChannelLabel->setObjectName("ChannelLabel");
  ChannelLabel->adjustSize();
  ChannelLabel->move(4, 10);
  ChannelBox = new QComboBox(InfoPanel);
  ChannelBox->setObjectName("ChannelBox");
  ChannelBox->setGeometry(120, 6, 110, 22);
  connect(ChannelBox, &QComboBox::activated, this, &TMultiplexerPanel::ChannelSelect);
  // A motor multiplexer's list stays empty here and is filled by OnStatusChange when it is active.
  // For the others a negative position, such as -1, selects entry 0.
  if (mux.Kind != kDeviceKindMotorMultiplexer) {
    FillChannels(mux.SelectableChannelCount(), false);
    ChannelBox->setCurrentIndex(mux.CurrentPosition() > 0 ? mux.CurrentPosition() : 0);
  }
  UpdateChannelBoxEnabled();
  // Until the first tick the countdown reads as for a sequencer at rest; the label spans the panel so
  // the longest text ("... Seconds") is not cut off.
  CountdownLabel = new QLabel(QString::fromStdString(CountdownText(false, false, 0)), InfoPanel);
  CountdownLabel->setObjectName("CountdownLabel");
  CountdownLabel->setTextFormat(Qt::RichText);
  CountdownLabel->setGeometry(4, ChannelLabel->y() + ChannelLabel->height() + 5, width - 8, 16);
  int infoHeight = CountdownLabel->y() + CountdownLabel->height() + 5;
  if (mux.HasSequencer()) {
    SequencerLabel = new QLabel("Sequencer enabled:", InfoPanel);
    SequencerLabel->setObjectName("SequencerLabel");
    SequencerLabel->adjustSize();
    SequencerLabel->move(4, CountdownLabel->y() + CountdownLabel->height() + 5);
    SequencerCheck = new QCheckBox(InfoPanel);
    SequencerCheck->setObjectName("SequencerCheck");
    SequencerCheck->setGeometry(120, CountdownLabel->y() + CountdownLabel->height() + 4, 14, 14);
    SequencerCheck->setChecked(mux.SequencerEnabled());
    connect(SequencerCheck, &QCheckBox::clicked, this, &TMultiplexerPanel::SequencerCheckClick);
    // The dialog is created here and nowhere else, which is why SequencerClick tests the pointer.
    OwnWindow(m_SequencerWindow).SetMultiplexer(&mux);
    infoHeight = SequencerCheck->y() + SequencerCheck->height() + 5;
  }
  InfoPanel->resize(width, infoHeight);
  m_GroupPanel->SetFullHeight(InfoPanel->height() + InfoPanel->y() + 2);
  // Comes after the controls are built, because handlers such as ShowCurrentChannel use ChannelBox
  // without testing it.
  Subscribe(true);
  UpdateCycleTime();
}

TMultiplexerPanel::~TMultiplexerPanel() {
  if (!m_Released) TMultiplexerPanel::Release();
}

TMultiplexerBase& TMultiplexerPanel::Mux() const { return static_cast<TMultiplexerBase&>(*m_Device); }

void TMultiplexerPanel::Subscribe(bool on) {
  // Detaching needs the multiplexer, so Release calls this while m_Device is still set.
  if (on == m_Subscribed || m_Device == nullptr) return;
  m_Subscribed = on;
  TMultiplexerBase& mux = Mux();
  const TNotifyEvent moved(this, &TMultiplexerPanel::CurrentChannelChanged);
  const TNotifyEvent status(this, &TMultiplexerPanel::OnStatusChange);
  const TNotifyEvent names(this, &TMultiplexerPanel::ChannelNamesChanged);
  const TNotifyEvent used(this, &TMultiplexerPanel::UsedChannelsChanged);
  const TValueEvent newData(this, &TMultiplexerPanel::NewData);
  const TNotifyEvent measuring(this, &TMultiplexerPanel::MeasuringChanged);
  const TValueEvent parameters(this, &TMultiplexerPanel::DeviceParameters);
  const TErrorEvent error(this, &TMultiplexerPanel::DeviceError);
  if (on) {
    TDelegateList::Add(mux.OnError, error);
    TDelegateList::AddNotify(mux.OnMoved, moved);
    TDelegateList::AddNotify(mux.OnStatusChanged, status);
    TDelegateList::AddNotify(mux.OnChannelNamesChanged, names);
    TDelegateList::AddNotify(mux.OnSelectableChannelsChanged, used);
    // The panel can exist without a device manager. m_ManagerSubscribed records whether these
    // three were attached, and the removal also checks that the manager still exists.
    if (HasDeviceManager()) {
      TDeviceManager& manager = GetDeviceManager();
      TDelegateList::AddValue(manager.OnNewData, newData);
      TDelegateList::AddNotify(manager.OnMeasuringChanged, measuring);
      TDelegateList::AddValue(manager.OnDeviceParamsChanged, parameters);
      m_ManagerSubscribed = true;
    }
  } else {
    TDelegateList::Remove(mux.OnError, error);
    TDelegateList::RemoveNotify(mux.OnMoved, moved);
    TDelegateList::RemoveNotify(mux.OnStatusChanged, status);
    TDelegateList::RemoveNotify(mux.OnChannelNamesChanged, names);
    TDelegateList::RemoveNotify(mux.OnSelectableChannelsChanged, used);
    if (m_ManagerSubscribed && HasDeviceManager()) {
      TDeviceManager& manager = GetDeviceManager();
      TDelegateList::RemoveValue(manager.OnNewData, newData);
      TDelegateList::RemoveNotify(manager.OnMeasuringChanged, measuring);
      TDelegateList::RemoveValue(manager.OnDeviceParamsChanged, parameters);
    }
    m_ManagerSubscribed = false;
  }
}

void TMultiplexerPanel::Release() {
  if (m_Released) return;
  m_Released = true;
  // The ticker and the events reach the controls: both end before the controls go.
  if (m_Thread) m_Thread->Stop();
  Subscribe(false);
  // The dialog may still be open, and with a null multiplexer its methods return early.
  if (m_SequencerWindow) m_SequencerWindow->SetMultiplexer(nullptr);
  m_Device = nullptr;
  TBasePanel::Release();
}

void TMultiplexerPanel::SetToolBarStyler(const QString& styler) {
  TBasePanel::SetToolBarStyler(styler);
  if (m_Toolbar != nullptr) m_Toolbar->setStyleSheet(styler);
}

void TMultiplexerPanel::SetImages(const TPanelImageList* images) {
  m_Images = images;
  for (QToolButton* b : {SpectrometerSettingsBtn, AccessorySettingsBtn, SequencerBtn, OnOffBtn})
    if (b != nullptr) SetButtonImage(b, images, b->property("imageIndex").toInt());
}

// --- Clicks -------------------------------------------------------------------------------------------

void TMultiplexerPanel::SpectrometerSettingsClick() {
  if (m_Device == nullptr || Mux().CommonChannelCount() < 1) return;
  // Opens the settings of the first common channel's spectrometer only; with no common channel the
  // click does nothing.
  if (TScopeDeviceBase* spectrometer = Mux().GetCommonChannelDevice(0)) spectrometer->ShowSettingsDialog();
}

void TMultiplexerPanel::AccessorySettingsClick() {
  if (m_Device != nullptr && AccessorySettingsHandler()) AccessorySettingsHandler()(Mux());
}

void TMultiplexerPanel::SequencerClick() {
  if (m_SequencerWindow) m_SequencerWindow->exec();
}

void TMultiplexerPanel::OnOffClick() {
  WriteDebugLog("USER ACTION: ON/OFF BUTTON MULTIPLEXER CLICKED");
  if (m_Device == nullptr || Mux().Kind != kDeviceKindMotorMultiplexer) return;
  if (Mux().IsActive()) {
    // The user's own switch-off is no failure to report.
    m_OnRequested = false;
    Mux().Deactivate();
  } else {
    // Set before Activate so that a status change raised during the call already sees it.
    // OnStatusChange clears it on success or after one report, and DeviceError clears it too.
    m_OnRequested = true;
    Mux().Activate();
  }
}

void TMultiplexerPanel::ChannelSelect(int index) {
  // The list index is the position, as FillChannels adds the entries from position 0. Only a
  // user's choice arrives here, since activated does not fire when code sets the index.
  if (m_Device != nullptr && index >= 0) Mux().SetCurrentChannel(index);
}

void TMultiplexerPanel::SequencerCheckClick() {
  if (m_Device == nullptr) return;
  if (Mux().HasSequencer() && SequencerCheck != nullptr) Mux().SetSequencerEnabled(SequencerCheck->isChecked());
  // Switching the sequencer may raise events that release the panel, so the device is tested
  // again.
  if (m_Device != nullptr) UpdateChannelBoxEnabled();
}

// --- Events -------------------------------------------------------------------------------------------

void TMultiplexerPanel::FillChannels(int32_t last, bool numbersForEmpty) {
  // last is included, so 4 gives five entries, 0 to 4. With numbersForEmpty an unnamed entry 0 is
  // shown as "1". Clearing the list loses the selection, so callers set it again afterwards.
  const QSignalBlocker block(ChannelBox);
  ChannelBox->clear();
  for (int32_t i = 0; i <= last; ++i) {
    std::string name;
    Mux().GetChannelName(i, name);
    if (numbersForEmpty && name.empty()) name = std::to_string(i + 1);
    ChannelBox->addItem(QString::fromStdString(name));
  }
}

void TMultiplexerPanel::ShowCurrentChannel() {
  const QSignalBlocker block(ChannelBox);
  ChannelBox->setCurrentIndex(Mux().CurrentPosition());
}

void TMultiplexerPanel::UpdateChannelBoxEnabled() {
  // A channel can be chosen by hand only while the multiplexer is active and its sequencer is off.
  ChannelBox->setEnabled(!Mux().SequencerEnabled() && Mux().IsActive());
}

void TMultiplexerPanel::OnStatusChange(void*) {
  AssertGuiThread("TMultiplexerPanel::OnStatusChange");
  WriteDebugLog("TMultiplexerPanel.OnStatusChange");
  if (m_Device == nullptr) return;
  TMultiplexerBase& mux = Mux();
  // OnOffBtn exists for this kind alone, so it is used only inside this branch.
  if (mux.Kind == kDeviceKindMotorMultiplexer) {
    if (mux.IsActive()) {
      // The activation asked for has happened: nothing left to report.
      m_OnRequested = false;
      SetButtonImage(OnOffBtn, m_Images, kImageActive);
      FillChannels(mux.UseAllSelectableChannels() ? mux.SelectableChannelCount() : mux.UsedChannelCount(), false);
      ShowCurrentChannel();
    } else {
      SetButtonImage(OnOffBtn, m_Images, kImageInactive);
      if (m_OnRequested) {
        // One report for the activation the user asked for.
        m_OnRequested = false;
        // Only this device type offers ReportError; for others the request is just cleared.
        if (auto* fom = dynamic_cast<TMuxDeviceFOM*>(&mux)) fom->ReportError();
      }
    }
  }
  // The calls above may have led to a release, after which mux must not be used.
  if (m_Device == nullptr) return;
  UpdateChannelBoxEnabled();
  if (SequencerCheck != nullptr) {
    const QSignalBlocker block(SequencerCheck);
    SequencerCheck->setChecked(mux.SequencerEnabled());
  }
}

void TMultiplexerPanel::CurrentChannelChanged(void*) {
  AssertGuiThread("TMultiplexerPanel::CurrentChannelChanged");
  if (m_Device != nullptr) ShowCurrentChannel();
}

void TMultiplexerPanel::ChannelNamesChanged(void*) {
  AssertGuiThread("TMultiplexerPanel::ChannelNamesChanged");
  if (m_Device == nullptr) return;
  // A count of 0 keeps the old list instead of emptying it.
  if (Mux().SelectableChannelCount() > 0) FillChannels(Mux().SelectableChannelCount(), false);
  ShowCurrentChannel();
}

void TMultiplexerPanel::UsedChannelsChanged(void*) {
  AssertGuiThread("TMultiplexerPanel::UsedChannelsChanged");
  if (m_Device == nullptr) return;
  TMultiplexerBase& mux = Mux();
  const int32_t used = mux.UsedChannelCount();
  // The list is refilled before the move so that the new position has an entry. With 3 channels
  // used and position 5 current, the multiplexer is sent to 3.
  if (used > 0) FillChannels(used, true);
  if (mux.CurrentPosition() > used) mux.SetCurrentChannel(used);
  // SetCurrentChannel can raise events of its own, so the device is tested once more.
  if (m_Device != nullptr) ShowCurrentChannel();
}

void TMultiplexerPanel::DeviceError(void*, int32_t, const std::string&) {
  AssertGuiThread("TMultiplexerPanel::DeviceError");
  // An inactive status that follows the error then brings no report from OnStatusChange.
  m_OnRequested = false;
}

void TMultiplexerPanel::UpdateCycleTime() {
  if (m_Device == nullptr || !m_Thread) return;
  // Worked out anew from the multiplexer whenever parameters change or data arrives, so the ticker
  // does not count with an old duration.
  m_Thread->SetCycleTime(MultiplexerCycleTime(Mux()));
}

void TMultiplexerPanel::DeviceParameters(void*, int32_t) {
  AssertGuiThread("TMultiplexerPanel::DeviceParameters");
  UpdateCycleTime();
}

void TMultiplexerPanel::NewData(void*, int32_t) {
  AssertGuiThread("TMultiplexerPanel::NewData");
  if (m_Device == nullptr) return;
  // The cycle time is brought up to date first, so that the restarted round counts with it.
  UpdateCycleTime();
  m_Thread->RestartRound();
}

void TMultiplexerPanel::MeasuringChanged(void*) {
  AssertGuiThread("TMultiplexerPanel::MeasuringChanged");
  if (m_Device == nullptr || !HasDeviceManager()) return;
  // The event does not say whether a run began or ended, so the manager is asked.
  if (GetDeviceManager().RunUnderWay())
    m_Thread->StartRound();
  else
    m_Thread->StopRound();
}

// --- Ticker view --------------------------------------------------------------------------------------

void TMultiplexerPanel::ShowBar(const TBarState& bar) {
  if (ProgressBar == nullptr) return;
  // The maximum is kept at 1 or more, because a QProgressBar with a range of 0 to 0 shows a busy
  // animation, and std::clamp needs an upper bound no lower than 0. A maximum of 0 with position 7
  // gives a full bar, 1 of 1.
  ProgressBar->setMaximum(std::max(bar.Maximum, 1));
  ProgressBar->setValue(std::clamp(bar.Position, 0, std::max(bar.Maximum, 1)));
  ProgressBar->setVisible(bar.Visible);
}

void TMultiplexerPanel::ShowCountdown(const std::string& text) {
  if (CountdownLabel != nullptr) CountdownLabel->setText(QString::fromStdString(text));
}

void TMultiplexerPanel::ShowSettlingPosition(int32_t position) {
  // Positions without an entry are ignored, which includes each position while the list is still
  // empty.
  if (ChannelBox == nullptr || position < 0 || position >= ChannelBox->count()) return;
  const QSignalBlocker block(ChannelBox);
  // Changes the display only; the multiplexer is not told to move.
  ChannelBox->setCurrentIndex(position);
}

}  // namespace lumetra8
