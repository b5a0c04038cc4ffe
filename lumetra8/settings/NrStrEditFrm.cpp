/*
 * Pairs a spin box with a count model: the model holds the range and the number, the spin box what
 * the user sees. TakeEdit carries the typed number into the model, and ShowModel writes the
 * model's number back, so the two agree after each setter, read or validation.
 */
#include "settings/NrStrEditFrm.h"

#include "SharedSource/NumberFields.h"
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace lumetra8 {

TNrStrEditFrm::TNrStrEditFrm(QWidget* owner) : TQuickEditFrm(owner) {
  setObjectName("NrStrEditFrm");
  setWindowTitle(tr("Set Number of Averages"));
  IntValueEditEdt = NewIntField(this);
  IntValueEditEdt->setObjectName("IntValueEditEdt");
  // The range is the validation's to enforce, so a typed value beyond it is clamped, not refused.
  IntValueEditEdt->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  SetNewValueBtn = new QPushButton(tr("Set"), this);
  SetNewValueBtn->setObjectName("SetNewValueBtn");
  SetAllValueBtn = new QPushButton(tr("Set All"), this);
  SetAllValueBtn->setObjectName("SetAllValueBtn");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SetNewValueBtn);
  buttons->addWidget(SetAllValueBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(IntValueEditEdt);
  layout->addLayout(buttons);
  BindEditor(IntValueEditEdt, SetNewValueBtn, SetAllValueBtn);
}

void TNrStrEditFrm::SetRange(int32_t minimum, int32_t maximum) {
  m_Model.SetRange(minimum, maximum);
  ShowModel();
}

void TNrStrEditFrm::SetValue(int32_t n) {
  m_Model.SetValue(n);
  ShowModel();
}

int32_t TNrStrEditFrm::GetValue() {
  TakeEdit();
  const int32_t value = m_Model.GetValue();
  ShowModel();
  return value;
}

void TNrStrEditFrm::ValidateValue() {
  TakeEdit();
  m_Model.Validate();
  ShowModel();
}

void TNrStrEditFrm::TakeEdit() {
  // Text still being typed counts only once it is parsed, so this comes before value() is read.
  IntValueEditEdt->interpretText();
  m_Model.SetEditValue(IntValueEditEdt->value());
}

void TNrStrEditFrm::ShowModel() {
  // Writing the model's number back is no user edit, so the spin box's signals are held off until
  // this returns.
  const QSignalBlocker block(IntValueEditEdt);
  IntValueEditEdt->setValue(m_Model.EditValue());
}

}  // namespace lumetra8
