#include "settings/QuickEditModels.h"

#include <algorithm>
#include <cmath>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

double TIntEditModel::Factor(int unit) { return IntTimeRangeFactor(std::clamp(unit, 0, 2)); }

void TIntEditModel::SetRange(double minimumMs, double maximumMs) {
  m_minimumMs = minimumMs;
  m_maximumMs = maximumMs;
}

void TIntEditModel::SetValueMs(double ms) {
  m_unit = IntTimeRangeIndex(static_cast<float>(ms));
  m_editValue = ms * Factor(m_unit);
}

void TIntEditModel::SelectUnit(int unit) { m_unit = std::clamp(unit, 0, 2); }

void TIntEditModel::Validate() {
  const double ms = m_editValue / Factor(m_unit);
  // A limit shown in another unit comes back with a rounding error; it is still the limit.
  const double slack = 1e-9 * std::max(std::abs(m_minimumMs), std::abs(m_maximumMs));
  if (ms < m_minimumMs - slack) {
    m_unit = kIntUnitMilliseconds;
    m_editValue = m_minimumMs;
  } else if (ms > m_maximumMs + slack) {
    m_unit = kIntUnitSeconds;
    m_editValue = m_maximumMs * 0.001;
  }
  // The limits follow the unit chosen here, so the edit's own check keeps the number just set.
  m_editValue = std::clamp(m_editValue, std::min(EditMinimum(), EditMaximum()), std::max(EditMinimum(), EditMaximum()));
}

double TIntEditModel::GetValueMs() const { return m_editValue / Factor(m_unit); }

void TCountEditModel::SetRange(int32_t minimum, int32_t maximum) {
  m_minimum = minimum;
  m_maximum = maximum;
  m_rangeCheck = true;
}

void TCountEditModel::SetValue(int32_t n) {
  m_value = n;
  Validate();
}

void TCountEditModel::Validate() {
  if (m_rangeCheck) m_value = std::clamp(m_value, std::min(m_minimum, m_maximum), std::max(m_minimum, m_maximum));
}

int32_t TCountEditModel::GetValue() {
  Validate();
  return m_value;
}

}  // namespace lumetra8
