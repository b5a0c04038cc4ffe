#pragma once
// The side panel of one multiplexer or optical switch: the current channel (and a box to set it), the
// sequencer switch and its step table, a countdown to the next sequencer switch, a progress bar of the
// measurement round, the spectrometer settings of the spectrometer on common channel 0, and for the
// motorised multiplexer an on/off button. A ticker on the GUI thread refreshes countdown and bar every
// 100 ms.
//
// The accessory settings button opens the window the program installs with
// SetAccessorySettingsHandler (it hosts the accessory setup frames); without one it does nothing.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "settings/DevicePanels.h"
#include "settings/PanelTickers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QToolButton;
class QWidget;

namespace lumetra8 {

class TMultiplexerBase;

// "Sequencer": the step table of a multiplexer's sequencer.
class TMultiplexerSequencerFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TMultiplexerSequencerFrm(QWidget* owner = nullptr);

  void SetMultiplexer(TMultiplexerBase* multiplexer);
  void RefreshGrid();
  void AddSequenceClick();
  void SequenceGridButtonClick(int column, int row);
  void SequenceGridComboChange(int row, int index);
  void SequenceGridEditChange(int column, int row, const QString& text);
  // The user starts editing a row: a row past the last step first gets a step.
  void SequenceGridGetEditorType(int row);

  QTableWidget* SequenceGrid;
  QPushButton* AddStepBtn;
  QPushButton* OKBtn;

 protected:
  void showEvent(QShowEvent* event) override;
  // The sequence is set as the window closes: a step at a position the accessory cannot reach is told then.
  void done(int result) override;

 private:
  QStringList PositionNames() const;

  TMultiplexerBase* m_Multiplexer = nullptr;
  QStringList m_Names;
  bool m_Refreshing = false;
};

class TMultiplexerPanel : public TBasePanel, public TTickerView {
  Q_OBJECT

 public:
  TMultiplexerPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler);
  ~TMultiplexerPanel() override;

  void SetToolBarStyler(const QString& styler) override;
  void SetImages(const TPanelImageList* images) override;
  void Release() override;

  void SpectrometerSettingsClick();
  void AccessorySettingsClick();
  void SequencerClick();
  void OnOffClick();
  void ChannelSelect(int index);
  void SequencerCheckClick();

  void OnStatusChange(void* sender);
  void CurrentChannelChanged(void* sender);
  void ChannelNamesChanged(void* sender);
  void UsedChannelsChanged(void* sender);
  void NewData(void* sender, int32_t value);
  void MeasuringChanged(void* sender);
  void DeviceParameters(void* sender, int32_t value);
  // The multiplexer reported an error itself: a failed activation the user asked for is then told.
  void DeviceError(void* sender, int32_t code, const std::string& text);

  void ShowBar(const TBarState& bar) override;
  void ShowCountdown(const std::string& text) override;
  void ShowSettlingPosition(int32_t position) override;

  TMultiplexerThread* Thread() const { return m_Thread.get(); }
  TMultiplexerSequencerFrm* SequencerWindow() const { return m_SequencerWindow.get(); }
  bool OnRequested() const { return m_OnRequested; }

  // The window that hosts the accessory setup frames (installed by the program).
  static void SetAccessorySettingsHandler(std::function<void(TMultiplexerBase&)> handler);

  QWidget* InfoPanel = nullptr;
  QLabel* ChannelLabel = nullptr;
  QComboBox* ChannelBox = nullptr;
  QCheckBox* SequencerCheck = nullptr;
  QLabel* SequencerLabel = nullptr;
  QLabel* CountdownLabel = nullptr;
  QToolButton* SequencerBtn = nullptr;
  QToolButton* AccessorySettingsBtn = nullptr;
  QToolButton* OnOffBtn = nullptr;
  QToolButton* SpectrometerSettingsBtn = nullptr;
  QProgressBar* ProgressBar = nullptr;

 private:
  TMultiplexerBase& Mux() const;
  void Subscribe(bool on);
  void FillChannels(int32_t last, bool numbersForEmpty);
  void ShowCurrentChannel();
  void UpdateChannelBoxEnabled();
  void UpdateCycleTime();

  std::unique_ptr<TMultiplexerSequencerFrm> m_SequencerWindow;
  std::unique_ptr<TMultiplexerThread> m_Thread;
  bool m_OnRequested = false;
  bool m_Subscribed = false;
  bool m_ManagerSubscribed = false;
  bool m_Released = false;
};

}  // namespace lumetra8
