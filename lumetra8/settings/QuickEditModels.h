#pragma once
// What the two quick editors compute, below their widgets: the integration-time editor's display unit,
// its rescaled limits and the clamps of its validation, and the count editor's optional range.

#include <cstdint>

namespace lumetra8 {

// Display units of an integration time, the rows of the switch-over table.
inline constexpr int kIntUnitMicroseconds = 0;
inline constexpr int kIntUnitMilliseconds = 1;
inline constexpr int kIntUnitSeconds = 2;

class TIntEditModel {
 public:
  // Limits in ms; the edit's own limits follow the current unit.
  void SetRange(double minimumMs, double maximumMs);
  // Chooses the unit the switch-over table gives for `ms` and shows the value in it.
  void SetValueMs(double ms);
  // The user picked another unit: the limits follow, the number shown stays and is read in that unit.
  void SelectUnit(int unit);
  // Below the minimum: the minimum in ms; above the maximum: the maximum in s; then the edit's own
  // limits hold the number.
  void Validate();
  // The number shown, read in the current unit, in ms.
  double GetValueMs() const;

  // The number as the edit shows it; setting it is what typing does.
  double EditValue() const { return m_EditValue; }
  void SetEditValue(double value) { m_EditValue = value; }
  int Unit() const { return m_Unit; }
  double EditMinimum() const { return m_MinimumMs * Factor(m_Unit); }
  double EditMaximum() const { return m_MaximumMs * Factor(m_Unit); }
  double MinimumMs() const { return m_MinimumMs; }
  double MaximumMs() const { return m_MaximumMs; }

  static double Factor(int unit);

 private:
  double m_MinimumMs = 0;
  double m_MaximumMs = 0;
  int m_Unit = kIntUnitMilliseconds;
  double m_EditValue = 0;
};

class TCountEditModel {
 public:
  // Stores the range and switches range checking on.
  void SetRange(int32_t minimum, int32_t maximum);
  void SetValue(int32_t n);
  // Clamps into the range when checking is on.
  void Validate();
  int32_t GetValue();

  int32_t EditValue() const { return m_Value; }
  void SetEditValue(int32_t value) { m_Value = value; }
  bool RangeChecked() const { return m_RangeCheck; }
  int32_t Minimum() const { return m_Minimum; }
  int32_t Maximum() const { return m_Maximum; }

 private:
  int32_t m_Minimum = 0;
  int32_t m_Maximum = 0;
  bool m_RangeCheck = false;
  int32_t m_Value = 0;
};

}  // namespace lumetra8
