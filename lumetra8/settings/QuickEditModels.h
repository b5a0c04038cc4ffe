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
  double EditValue() const { return m_editValue; }
  void SetEditValue(double value) { m_editValue = value; }
  int Unit() const { return m_unit; }
  double EditMinimum() const { return m_minimumMs * Factor(m_unit); }
  double EditMaximum() const { return m_maximumMs * Factor(m_unit); }
  double MinimumMs() const { return m_minimumMs; }
  double MaximumMs() const { return m_maximumMs; }

  static double Factor(int unit);

 private:
  double m_minimumMs = 0;
  double m_maximumMs = 0;
  int m_unit = kIntUnitMilliseconds;
  double m_editValue = 0;
};

class TCountEditModel {
 public:
  // Stores the range and switches range checking on.
  void SetRange(int32_t minimum, int32_t maximum);
  void SetValue(int32_t n);
  // Clamps into the range when checking is on.
  void Validate();
  int32_t GetValue();

  int32_t EditValue() const { return m_value; }
  void SetEditValue(int32_t value) { m_value = value; }
  bool RangeChecked() const { return m_rangeCheck; }
  int32_t Minimum() const { return m_minimum; }
  int32_t Maximum() const { return m_maximum; }

 private:
  int32_t m_minimum = 0;
  int32_t m_maximum = 0;
  bool m_rangeCheck = false;
  int32_t m_value = 0;
};

}  // namespace lumetra8
