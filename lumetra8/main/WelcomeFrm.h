#pragma once
// The splash window shown while the main window is made: product, version and comment, then a line
// for each spectrometer in the device manager's list, with its serial number and status, kept up to
// date from the manager's events. Serial numbers come from devices and are shown as plain text. GUI thread only.

#include <QWidget>

#include <string>

class QLabel;
class QVBoxLayout;

namespace lumetra8 {

// The status word of an identity status byte (empty for 7 and above).
QString WelcomeStatusWord(uint8_t status);

class TWelcomeF : public QWidget {
  Q_OBJECT

 public:
  // Gets (so first makes) the device manager and subscribes to it.
  TWelcomeF(const QString& firstLine, QWidget* parent = nullptr);
  ~TWelcomeF() override;

  // Centred on the screen, shown and painted at once.
  void FormShow();
  QLabel* FirstLine() const { return m_First; }
  QLabel* SecondLine() const { return m_Second; }
  // The device line of a serial, or null.
  QLabel* DeviceLine(const std::string& serial) const;

 private:
  void CentreOnScreen();
  void DeviceListChanged(void* sender);
  void DeviceChanged(void* device);
  void AddDeviceLine(void* device);
  QString LineText(void* device) const;

  QLabel* m_First = nullptr;
  QLabel* m_Second = nullptr;
  QWidget* m_Lines = nullptr;
  QVBoxLayout* m_LinesLayout = nullptr;
  bool m_Subscribed = false;
};

}  // namespace lumetra8
