/*
 * Lets the user type an integration time in one of three units, while m_Model holds the number,
 * the unit and the limits. TakeEdit carries the typed number into the model and ShowModel writes
 * the model's unit and number back to the controls. Validation takes the edit, lets the model
 * clamp and then shows the result, in that order.
 */
#include "settings/IntEditFrm.h"

#include "SharedSource/NumberFields.h"
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lumetra8 {

TIntEditFrm::TIntEditFrm(QWidget* owner) : TQuickEditFrm(owner) {
  setObjectName("IntEditFrm");
  setWindowTitle(tr("Set Integration Time"));

  FloatValueEditEdt = NewNumberField(this);
  FloatValueEditEdt->setObjectName("FloatValueEditEdt");
  FloatValueEditEdt->setDecimals(3);
  // The limits are checked by the validation (with its unit switch), not by the edit's own refusal of
  // keys, so whatever the user types reaches it; the limits rounded to 3 decimals would cut off 2 us in s.
  FloatValueEditEdt->setRange(0, 1e12);
  UnitComboBox = new QComboBox(this);
  UnitComboBox->setObjectName("UnitComboBox");
  // The order must match the model's unit numbers, since the box index is passed to and from the
  // model unchanged.
  UnitComboBox->addItems({QString::fromUtf8("\xC2\xB5s"), "ms", "sec"});
  SetNewIntegrationBtn = new QPushButton(tr("Set"), this);
  SetNewIntegrationBtn->setObjectName("SetNewIntegrationBtn");
  SetAllIntegrationBtn = new QPushButton(tr("Set All"), this);
  SetAllIntegrationBtn->setObjectName("SetAllIntegrationBtn");
  BindEditor(FloatValueEditEdt, SetNewIntegrationBtn, SetAllIntegrationBtn);

  auto* row = new QHBoxLayout;
  row->addWidget(FloatValueEditEdt, 1);
  row->addWidget(UnitComboBox);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SetNewIntegrationBtn);
  buttons->addWidget(SetAllIntegrationBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);

  // The activated signal comes from a user's choice, not from setCurrentIndex.
  connect(UnitComboBox, &QComboBox::activated, this, &TIntEditFrm::UnitComboBoxSelect);
}

void TIntEditFrm::SetRange(double minimumMs, double maximumMs) {
  m_Model.SetRange(minimumMs, maximumMs);
  ShowModel();
}

void TIntEditFrm::SetValueMs(double ms) {
  m_Model.SetValueMs(ms);
  ShowModel();
}

// Takes pending input first but does not run the validation itself.
double TIntEditFrm::GetValueMs() {
  TakeEdit();
  return m_Model.GetValueMs();
}

void TIntEditFrm::ValidateValue() {
  TakeEdit();
  m_Model.Validate();
  ShowModel();
}

void TIntEditFrm::ShowModel() {
  // Both controls are silenced so that writing the model's state is not taken for user input.
  const QSignalBlocker blockEdit(FloatValueEditEdt);
  const QSignalBlocker blockUnit(UnitComboBox);
  UnitComboBox->setCurrentIndex(m_Model.Unit());
  FloatValueEditEdt->setValue(m_Model.EditValue());
}

void TIntEditFrm::TakeEdit() {
  // Converts text still being typed, so that value() does not return an older number.
  FloatValueEditEdt->interpretText();
  m_Model.SetEditValue(FloatValueEditEdt->value());
}

void TIntEditFrm::UnitComboBoxSelect(int index) {
  // The number must reach the model while its old unit still applies; only then is the unit
  // switched.
  TakeEdit();
  m_Model.SelectUnit(index);
}

}  // namespace lumetra8
