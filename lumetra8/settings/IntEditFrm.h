#pragma once
// "Set Integration Time": the quick editor the device panels open from their integration-time link.
// It returns a time in ms and whether it is meant for this device ("Set") or for all ("Set All");
// applying it is the caller's work. Enter in the edit validates and accepts, Escape rejects.

#include "settings/QuickEditFrm.h"
#include "settings/QuickEditModels.h"

class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace lumetra8 {

class TIntEditFrm : public TQuickEditFrm {
  Q_OBJECT

 public:
  explicit TIntEditFrm(QWidget* owner = nullptr);

  void SetRange(double minimumMs, double maximumMs);
  void SetValueMs(double ms);
  double GetValueMs();
  // Clamps the number into the limits (switching the unit as the clamp needs).
  void ValidateValue() override;

  QDoubleSpinBox* FloatValueEditEdt;
  QComboBox* UnitComboBox;
  QPushButton* SetNewIntegrationBtn;
  QPushButton* SetAllIntegrationBtn;

 private:
  void UnitComboBoxSelect(int index);
  // Edit and unit box from the model, and the model's number from the edit.
  void ShowModel();
  void TakeEdit();

  TIntEditModel m_Model;
};

}  // namespace lumetra8
