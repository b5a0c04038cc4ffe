#include "settings/QuickEditModels.h"

#include <algorithm>
#include <cmath>

#include "SharedSource/OptionsRecord.h"

namespace lumetra8 {

double TIntEditModel::Factor(int unit) { return IntTimeRangeFactor(std::clamp(unit, 0, 2)); }

void TIntEditModel::SetRange(double minimumMs, double maximumMs) {
  m_MinimumMs = minimumMs;
  m_MaximumMs = maximumMs;
}

void TIntEditModel::SetValueMs(double ms) {
  m_Unit = IntTimeRangeIndex(static_cast<float>(ms));
  m_EditValue = ms * Factor(m_Unit);
}

void TIntEditModel::SelectUnit(int unit) { m_Unit = std::clamp(unit, 0, 2); }

void TIntEditModel::Validate() {
  const double ms = m_EditValue / Factor(m_Unit);
  // A limit shown in another unit comes back with a rounding error; it is still the limit.
  const double slack = 1e-9 * std::max(std::abs(m_MinimumMs), std::abs(m_MaximumMs));
  if (ms < m_MinimumMs - slack) {
    m_Unit = kIntUnitMilliseconds;
    m_EditValue = m_MinimumMs;
  } else if (ms > m_MaximumMs + slack) {
    m_Unit = kIntUnitSeconds;
    m_EditValue = m_MaximumMs * 0.001;
  }
  // The limits follow the unit chosen here, so the edit's own check keeps the number just set.
  m_EditValue = std::clamp(m_EditValue, std::min(EditMinimum(), EditMaximum()), std::max(EditMinimum(), EditMaximum()));
}

double TIntEditModel::GetValueMs() const { return m_EditValue / Factor(m_Unit); }

void TCountEditModel::SetRange(int32_t minimum, int32_t maximum) {
  m_Minimum = minimum;
  m_Maximum = maximum;
  m_RangeCheck = true;
}

void TCountEditModel::SetValue(int32_t n) {
  m_Value = n;
  Validate();
}

void TCountEditModel::Validate() {
  if (m_RangeCheck) m_Value = std::clamp(m_Value, std::min(m_Minimum, m_Maximum), std::max(m_Minimum, m_Maximum));
}

int32_t TCountEditModel::GetValue() {
  Validate();
  return m_Value;
}

}  // namespace lumetra8
