#pragma once
// What an application may ask of the device manager by message. The application manager forwards
// these to the device manager; tests record them.

#include <cstdint>

namespace lumetra8 {

class TPlugInDeviceRequests {
 public:
  virtual ~TPlugInDeviceRequests() = default;
  // WM_PLUGIN_SELECTDEVICE
  virtual void SetSelectedDeviceId(int32_t deviceId) = 0;
  // WM_PLUGIN_UPDATEDEVICES
  virtual void UpdateDeviceList() = 0;
  // WM_PLUGIN_DEVICECOLOR
  virtual void SetDeviceLineColor(int32_t deviceId, int32_t colour) = 0;
  // WM_PLUGIN_GETMEASSTATUS is answered with this.
  virtual bool Measuring() const = 0;
  // WM_PLUGIN_DIGITALOUT, WM_PLUGIN_ANALOGOUT: output number << 16 | value, as the manager takes it.
  virtual void SetDeviceDigitalOut(int32_t deviceId, uint32_t packedValue) = 0;
  virtual void SetDeviceAnalogOut(int32_t deviceId, uint32_t packedValue) = 0;
};

}  // namespace lumetra8
