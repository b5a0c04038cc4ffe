#pragma once
// One position of a multiplexer, seen through one spectrometer, as a spectrometer of its own (device
// kind 1). It owns no hardware: while the multiplexer stands on its position it hands its measurement
// configuration to the physical spectrometer before a round and takes that spectrometer's scan after
// it. Its dark and reference spectra are taken by moving the multiplexer there with the sequencer
// paused. GUI thread only.

#include <cstdint>

#include "devices/ScopeDeviceBase.h"

namespace lumetra8 {

class TMultiplexerBase;

class TMultiplexChannel : public TScopeDeviceBase {
 public:
  explicit TMultiplexChannel(const OspIdentityType& identity);
  ~TMultiplexChannel() override;

  bool IsActive() override;
  void Activate() override;
  void SaveDark(int32_t position) override;
  void SaveReference(int32_t position) override;
  bool GiveUpSaves() override;
  bool AutoConfigureStep() override;
  int32_t GetCycleTime() override;
  void ApplyChannelConfig(int32_t position) override;
  // Never a pending device: no measurement message ever reaches a channel. Always -1.
  int32_t StartMeasurement(int32_t scanMode, int32_t nrOfScans) override;
  void ValidateScopeData(int32_t position) override;
  bool StartAutoConfigure(int32_t position) override;
  void StopAutoConfigure() override;
  void StopMeasurement() override;
  // The multiplexer's move for a save of this channel ended elsewhere than `position`: the save is given up and told.
  void SaveMoveFailed(int32_t position);

  // Attaches the channel to its physical spectrometer (null detaches it).
  void SetPhysicalDevice(TScopeDeviceBase* device);
  TScopeDeviceBase* PhysicalDevice() const { return m_Physical; }

  // Set by the device manager right after creation.
  TMultiplexerBase* Multiplexer = nullptr;
  int32_t ChannelPosition = 0;

  int32_t ReferencePosition() const { return m_ReferencePosition; }
  int32_t DarkPosition() const { return m_DarkPosition; }

 private:
  void PhysicalStatusChanged(void* sender);
  void PhysicalParametersChanged(void* sender, int32_t what);
  void CopyScanFromPhysical();
  void CompleteDarkSave();
  void CompleteReferenceSave();
  void Listen(bool on);
  // The sequencer's pause an auto-configure took, given back once it has ended, however it ended.
  void GiveBackAutoConfigurePause();

  int32_t m_ReferencePosition = 0;
  int32_t m_DarkPosition = 0;
  TScopeDeviceBase* m_Physical = nullptr;
  bool m_DarkSaveArmed = false;
  bool m_ReferenceSaveArmed = false;
  // The dark save has shut the light out (the multiplexer's dark position, the spectrometer's shutter).
  bool m_DarkShut = false;
  // An auto-configure of this channel holds the multiplexer's sequencer paused.
  bool m_AutoConfigurePause = false;
};

}  // namespace lumetra8
