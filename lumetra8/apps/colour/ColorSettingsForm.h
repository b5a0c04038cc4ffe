#pragma once
// "Color Settings": the object-colour application's settings dialog. It owns the current settings
// record: the colour parameters shown, observer and illuminant, the results file (with its CSV and
// spreadsheet exports) and the reference colour with its product colour table. The window reads the
// record and hands copies to its calculation thread.
//
// GUI thread only. Nested dialogs (file choice, table dialog, overwrite question) may see the dialog
// closed; the code after them checks that it is still there.

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

#include "apps/colour/ColourSettings.h"
#include "host/Devices.h"
#include "host/SessionLocation.h"

class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace lumetra8::colour {

class TCAcooreftableform;

class Tcolorsettingsform : public QDialog {
  Q_OBJECT

 public:
  // Loads the defaults of the default experiment in the data folder.
  Tcolorsettingsform(const QString& dataFolder, QWidget* parent = nullptr);

  const colorsettings& Settings() const { return m_Settings; }
  colorsettings& Settings() { return m_Settings; }
  void SetSelectedDevice(TDevicePtr device) { m_Device = std::move(device); }
  void SetReferenceTable(TCAcooreftableform* table) { m_Table = table; }
  void SetDataFolder(const QString& folder) { m_DataFolder = folder; }
  QString DataFolder() const { return m_DataFolder; }
  bool AddToRefDB() const;

  // --- Settings ---------------------------------------------------------------------------------
  void SetDefaultColorSettings();
  // `window`: the caption a failure is told under, the window whose part of the session this is.
  void SaveColorSettings(const TSessionLocation& location, std::string_view window);
  void LoadColorSettings(const TSessionLocation& location);
  // The controls from the record.
  void ControlsFromRecord();

  // --- Handlers -------------------------------------------------------------------------------------
  void okbtnClick();
  void ChangeOutputBtnClick();
  void OpenDBBTNClick();
  void selectrefbtnClick() { SelectReferenceFromTable(); }
  void AddrefbtnClick();
  void EditLREFChange();
  void ExportCSVBtnClick();
  void ExportExcelBtnClick();

  // --- For the window ---------------------------------------------------------------------------
  // Shows the reference table and takes its choice (whichever button closed it).
  void SelectReferenceFromTable();
  // Adds the reference edits' texts to the table under the id (see TAddCode); shows the messages.
  int AddReferenceToTable(const std::array<double, 3>& swatch, const QString& productId);
  // "Save Ref.": the reference edits show the values (and the record takes them).
  void SetReferenceValues(double L, double a, double b);
  void SetProductIdText(const QString& id);
  QString ProductIdText() const;

 public slots:
  // Cancel (or closing the window) puts the controls back to the settings in force.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  QString DefaultFolder() const;
  void RecordFromReferenceEdits();

  colorsettings m_Settings;
  TDevicePtr m_Device;
  QPointer<TCAcooreftableform> m_Table;
  QString m_DataFolder;

  QTabWidget* m_Pages = nullptr;
  std::array<QCheckBox*, kColourParameterCount> m_Check{};
  QButtonGroup* m_Observer = nullptr;
  QButtonGroup* m_Illuminant = nullptr;
  QLineEdit* m_OutputFilename = nullptr;
  QPushButton* m_ExportExcel = nullptr;
  QLineEdit* m_PctFilename = nullptr;
  QCheckBox* m_AddRef = nullptr;
  // The adding to the table as it was when the dialog was shown: it has no field in the record.
  bool m_AddRefShown = false;
  QLineEdit* m_PID = nullptr;
  QDoubleSpinBox* m_LRef = nullptr;
  QDoubleSpinBox* m_ARef = nullptr;
  QDoubleSpinBox* m_BRef = nullptr;
  QLabel* m_RefPanel = nullptr;
};

}  // namespace lumetra8::colour
