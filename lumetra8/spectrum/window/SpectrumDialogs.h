#pragma once
// The spectrum window's small modal dialogs: preset scales per mode, the range and factor of a new
// integral or average, and the program's equidistant export settings for the wavenumber axis. The
// arithmetic lives in SpectrumDialogModels; these only show and take the values. GUI thread only.

#include <QDialog>

#include "spectrum/window/SpectrumDialogModels.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;

namespace lumetra8 {

class TPresetScaleSetting : public QDialog {
  Q_OBJECT

 public:
  explicit TPresetScaleSetting(QWidget* parent = nullptr);
  TPresetScaleModel Model;

  QDoubleSpinBox* XMinEdit;
  QDoubleSpinBox* XMaxEdit;
  QDoubleSpinBox* YMinEdit;
  QDoubleSpinBox* YMaxEdit;

 protected:
  void showEvent(QShowEvent* event) override;
  void accept() override;

 private:
  QLabel* m_XMinLabel;
  QLabel* m_XMaxLabel;
  QLabel* m_Preset;
};

class TIntegralInputFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TIntegralInputFrm(QWidget* parent = nullptr);
  void SetIntegralMode(bool integral);
  void SetAxisLabel(const QString& text);
  double GetStart() const;
  double GetStop() const;
  double GetFactor() const;
  void SetStart(double v);
  void SetStop(double v);
  void SetFactor(double v);

 protected:
  // Refuses a band whose end lies below its start, naming both fields.
  void accept() override;

 private:
  QLabel* m_Axis;
  QDoubleSpinBox* m_Start;
  QDoubleSpinBox* m_Stop;
  QLabel* m_FactorLabel;
  QDoubleSpinBox* m_Factor;
};

class TExportSettingsFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TExportSettingsFrm(QWidget* parent = nullptr);
  // The controls show the program's record.
  void ShowRecord();
  // The controls' values.
  TExportSettings Values() const;

 protected:
  void showEvent(QShowEvent* event) override;
  // Refuses a wavenumber range whose stop lies below its start, naming both fields.
  void accept() override;

 private:
  QCheckBox* m_Ascii;
  QDoubleSpinBox* m_Start;
  QDoubleSpinBox* m_Stop;
  QDoubleSpinBox* m_Interval;
  QCheckBox* m_Jcamp;
  QCheckBox* m_Spc;
};

}  // namespace lumetra8
