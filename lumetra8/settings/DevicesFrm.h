#pragma once
// The accessories page of the global options: the declared accessories of the device manager, adding
// one through a dialog that generates its serial, and deleting one. Entries hold serials, never device
// objects: a device can go while a modal window is open.

#include <QDialog>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace lumetra8 {

class TAccessoryFrameHost;
class TDeviceManager;

// "Add Electrical Optical Device": the kind, the serial generated for it and an editable name (empty:
// the serial).
class TAddDeviceForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAddDeviceForm(TDeviceManager& manager, QWidget* parent = nullptr);
  int32_t GetDeviceKind() const { return m_Kind; }
  std::string GetGeneratedSerial() const { return m_Serial; }
  std::string GetFriendlyName() const;
  // Generates the serial for the chosen kind; run when the choice changes and at every show.
  void SelectDeviceBoxChange();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TDeviceManager& m_Manager;
  QComboBox* m_Kinds = nullptr;
  QLabel* m_SerialLabel = nullptr;
  QLineEdit* m_Name = nullptr;
  QLabel* m_Image = nullptr;
  int32_t m_Kind = 0;
  std::string m_Serial;
};

class TDevicesFrm : public QWidget {
  Q_OBJECT

 public:
  explicit TDevicesFrm(TDeviceManager& manager, QWidget* parent = nullptr);
  ~TDevicesFrm() override;
  // Appends the accessories that have no entry yet and selects the first when nothing is selected.
  void Refresh();
  void SelectBySerial(const std::string& serial);
  // The serials of the entries, in list order.
  std::vector<std::string> EntrySerials() const { return m_Serials; }
  int32_t SelectedIndex() const;

  void NewDeviceBtnClick();
  void DelDeviceBtnClick();
  // The setup frame of the selected accessory in the group box; none without a selection.
  void ShowSetupFrame();

 private:
  TDeviceManager& m_Manager;
  QListWidget* m_List = nullptr;
  QGroupBox* m_Setup = nullptr;
  TAddDeviceForm* m_AddForm = nullptr;
  std::vector<std::string> m_Serials;
  std::unique_ptr<TAccessoryFrameHost> m_Frames;
};

}  // namespace lumetra8
