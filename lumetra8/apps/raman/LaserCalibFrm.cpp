/*
 * Runs the laser calibration dialog. Open fills the device list and resets the state, the start
 * button only toggles a flag, and the measuring itself happens when a caller passes in a spectrum
 * through MeasureLaserLine. The result travels through the measured wavelength field, from which
 * accepting takes it to the window. Device id 0 stands for no selection, and no spectrum is
 * measured then.
 */
#include "apps/raman/LaserCalibFrm.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "SharedSource/NumberFields.h"
#include "apps/raman/RamanMath.h"
#include "apps/raman/RamanScp.h"
#include "host/Devices.h"
#include "host/PlugBase.h"

namespace lumetra8::raman {

namespace {
QDoubleSpinBox* WavelengthEdit(QWidget* parent, const char* name) {
  auto* edit = NewNumberField(parent);
  edit->setObjectName(name);
  edit->setDecimals(2);
  edit->setSingleStep(0.1);
  edit->setRange(0, kHighestLaserWavelength);
  return edit;
}
}  // namespace

TLaserCalibFrm::TLaserCalibFrm(QWidget* parent) : QDialog(parent) {
  setObjectName("LaserCalibFrm");
  setWindowTitle(tr("Laser Calibration"));
  setModal(false);
  auto* form = new QFormLayout(this);
  DevSelectBox = new QComboBox(this);
  DevSelectBox->setObjectName("DevSelectBox");
  form->addRow(tr("Device"), DevSelectBox);
  StartButton = new QPushButton(tr("Start"), this);
  StartButton->setObjectName("AdvGlowButton1");
  form->addRow(StartButton);
  LaserWaveEdt = WavelengthEdit(this, "LaserWaveEdt");
  form->addRow(tr("Laser Wavelength [nm]"), LaserWaveEdt);
  MeasuredWaveEdt = WavelengthEdit(this, "MeasuredWaveEdt");
  form->addRow(tr("Measured Wavelength [nm]"), MeasuredWaveEdt);
  auto* buttons = new QHBoxLayout;
  auto* accept = new QPushButton(tr("Accept"), this);
  accept->setObjectName("AdvGlowButton2");
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("AdvGlowButton3");
  buttons->addWidget(accept);
  buttons->addWidget(cancel);
  form->addRow(buttons);
  connect(DevSelectBox, &QComboBox::currentIndexChanged, this, [this] { DevSelectBoxChange(); });
  connect(StartButton, &QPushButton::clicked, this, [this] { StartStopClick(); });
  connect(accept, &QPushButton::clicked, this, [this] { AcceptClick(); });
  connect(cancel, &QPushButton::clicked, this, [this] { CancelClick(); });
}

void TLaserCalibFrm::Open(TfrmRamanScp& window) {
  m_Window = &window;
  m_Running = false;
  StartButton->setText(tr("Start"));
  {
    // Clearing and filling the list changes the current index, which would call DevSelectBoxChange
    // for a half-filled list. The signals stay blocked until the end of this block.
    const QSignalBlocker quiet(DevSelectBox);
    DevSelectBox->clear();
    if (TDevices* devices = window.Host ? window.Host->Devices() : nullptr) {
      // The list stays locked over the count and the reads by index, so that both refer to the
      // same devices.
      devices->Lock();
      for (int i = 0; i < devices->Count(); ++i)
        if (const TDevicePtr d = devices->GetItem(i))
          DevSelectBox->addItem(QString::fromStdString(d->FriendlyName()), d->Id());
      devices->Unlock();
    }
  }
  m_Device = 0;
  if (DevSelectBox->count() > 0) {
    DevSelectBox->setCurrentIndex(0);
    // Called directly because adding the first item has already made index 0 current:
    // setCurrentIndex(0) then changes nothing and sends no signal, and m_Device would stay 0.
    DevSelectBoxChange();
  }
  LaserWaveEdt->setValue(window.LaserWavelength());
  show();
  raise();
}

void TLaserCalibFrm::DevSelectBoxChange() {
  if (DevSelectBox->count() > 0 && DevSelectBox->currentIndex() >= 0) m_Device = DevSelectBox->currentData().toInt();
}

void TLaserCalibFrm::StartStopClick() {
  m_Running = !m_Running;
  StartButton->setText(m_Running ? tr("Stop") : tr("Start"));
}

void TLaserCalibFrm::AcceptClick() {
  // Takes the field as it stands, whether measured or typed. m_Window is a QPointer and turns null
  // when the window is destroyed, so the dialog may outlive it.
  if (m_Window) m_Window->SetLaserWavelength(MeasuredWaveEdt->value());
  m_Running = false;
  StartButton->setText(tr("Start"));
  close();
}

void TLaserCalibFrm::CancelClick() {
  m_Running = false;
  StartButton->setText(tr("Start"));
  close();
}

void TLaserCalibFrm::MeasureLaserLine(const std::shared_ptr<TDevice>& entry, double laserWavelength) {
  // Spectra arriving while stopped, or from another device, leave both fields unchanged.
  if (!m_Running || !entry || m_Device == 0 || entry->Id() != m_Device) return;
  LaserWaveEdt->setValue(laserWavelength);
  PlugSpectrumType record;
  entry->GetSpectrum(record);
  // The namespace is needed, as the member of the same name hides the free function here. When no
  // line is found, the field keeps its last value.
  if (const auto measured = raman::MeasureLaserLine(record, laserWavelength)) MeasuredWaveEdt->setValue(*measured);
}

}  // namespace lumetra8::raman
