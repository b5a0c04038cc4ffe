#pragma once
// "About Lumetra": the program's version, one row per connected spectrometer (serial, firmware, FPGA
// and USB controller versions), the device library's version, the operating system and the memory.
// Texts that come from devices are shown as plain text. GUI thread only.

#include <QDialog>
#include <QStringList>

#include <cstdint>

class QListWidget;

namespace lumetra8 {

class TOSPMain;

// The device rows as the about box lists them ("No spectrometer connected" without any).
QStringList AboutDeviceRows();
// "Physical memory: N MB" from /proc/meminfo, empty when unreadable.
QString MemoryText();

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  TAboutBox(const TOSPMain& main, QWidget* parent = nullptr);
};

}  // namespace lumetra8
