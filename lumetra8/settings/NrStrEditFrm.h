#pragma once
// "Set Number of Averages" / "Set Number of StoreToRam Scans" (the caller sets the caption): the quick
// count editor of the device panels. It returns a count and whether it is meant for all devices.
// Enter in the edit validates and accepts, Escape rejects.

#include "settings/QuickEditFrm.h"
#include "settings/QuickEditModels.h"

class QPushButton;
class QSpinBox;

namespace lumetra8 {

class TNrStrEditFrm : public TQuickEditFrm {
  Q_OBJECT

 public:
  explicit TNrStrEditFrm(QWidget* owner = nullptr);

  // Turns range checking on; without a range any value passes.
  void SetRange(int32_t minimum, int32_t maximum);
  void SetValue(int32_t n);
  int32_t GetValue();
  void ValidateValue() override;

  QSpinBox* IntValueEditEdt;
  QPushButton* SetNewValueBtn;
  QPushButton* SetAllValueBtn;

 private:
  void TakeEdit();
  void ShowModel();

  TCountEditModel m_Model;
};

}  // namespace lumetra8
