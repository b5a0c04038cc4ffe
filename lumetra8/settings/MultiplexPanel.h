#pragma once
// The side panel of one multiplexer channel, which the device layer presents as a spectrometer of its
// own: save dark, save reference, auto-configure and activate (its physical spectrometer), lines that
// open the integration-time and averages editors for the channel alone, and a measurements count. It
// has no ticker, progress bar or status line. GUI thread only.

#include <memory>

#include "settings/DevicePanels.h"

class QLabel;
class QToolButton;
class QWidget;

namespace lumetra8 {

class TIntEditFrm;
class TMultiplexChannel;
class TNrStrEditFrm;

class TMultiplexPanel : public TBasePanel {
  Q_OBJECT

 public:
  TMultiplexPanel(TPanelGroup* group, int listIndex, TDeviceBase* device, const QString& styler);
  ~TMultiplexPanel() override;

  void SetToolBarStyler(const QString& styler) override;
  void SetImages(const TPanelImageList* images) override;
  void SetIndicators(const IndicatorFlags& flags) override;
  void Release() override;

  void ActivateClick();
  void SaveDarkClick();
  void SaveReferenceClick();
  void AutoConfigureClick();
  void AnchorClick(QLabel* label, const QString& link);

  void StatusChanged(void* sender);
  void DataReady(void* sender);
  void DarkStateChanged(void* sender);
  void ReferenceStateChanged(void* sender);
  void ParametersChanged(void* sender, int32_t value);

  QToolButton* SaveDarkBtn = nullptr;
  QToolButton* SaveReferenceBtn = nullptr;
  QToolButton* AutoConfigureBtn = nullptr;
  QToolButton* ActivateBtn = nullptr;
  QWidget* InfoPanel = nullptr;
  QLabel* IntTimeLabel = nullptr;
  QLabel* AveragingLabel = nullptr;
  QLabel* MeasurementsLabel = nullptr;

 private:
  TMultiplexChannel& Channel() const;
  void Subscribe(bool on);

  std::unique_ptr<TIntEditFrm> m_IntEditor;
  std::unique_ptr<TNrStrEditFrm> m_AveragesEditor;
  bool m_DarkRequested = false;
  bool m_ReferenceRequested = false;
  bool m_Subscribed = false;
  bool m_Released = false;
};

}  // namespace lumetra8
