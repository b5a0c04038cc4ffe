#pragma once
// "Laser Calibration": measures the true wavelength of a Raman window's laser from live spectra of a
// reference sample, whose line at 733.515 cm-1 is searched in 600..900 cm-1; "Accept" gives the result
// to the window. Shown without blocking the window. GUI thread only.

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace lumetra8 {
class TDevice;
}

namespace lumetra8::raman {

class TfrmRamanScp;

class TLaserCalibFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TLaserCalibFrm(QWidget* parent = nullptr);

  // Lists the window's spectrometers (the first one selected), stops a running calibration and shows
  // the dialog.
  void Open(TfrmRamanScp& window);
  bool IsRunning() const { return m_Running; }
  int32_t SelectedDevice() const { return m_Device; }
  // A new spectrum of a device: measured when running and it is the selected device.
  void MeasureLaserLine(const std::shared_ptr<TDevice>& entry, double laserWavelength);
  // "Start"/"Stop", "Accept" and "Cancel".
  void StartStopClick();
  void AcceptClick();
  void CancelClick();

  QComboBox* DevSelectBox = nullptr;
  QPushButton* StartButton = nullptr;
  QDoubleSpinBox* LaserWaveEdt = nullptr;
  QDoubleSpinBox* MeasuredWaveEdt = nullptr;

 private:
  void DevSelectBoxChange();

  QPointer<TfrmRamanScp> m_Window;
  bool m_Running = false;
  int32_t m_Device = 0;
};

}  // namespace lumetra8::raman
