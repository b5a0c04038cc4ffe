#pragma once
// The value panels of the irradiance window: TValueBaseFrm is what the window and its worker's table
// know of a panel; TSimpleValueFrm shows name, value, unit and range in one row. GUI thread only.

#include <QFrame>
#include <QString>

#include <cstdint>

class QLabel;

namespace lumetra8::irradiance {

class TValueBaseFrm : public QFrame {
  Q_OBJECT

 public:
  explicit TValueBaseFrm(QWidget* parent = nullptr);

  virtual void SetValueName(const QString& /*name*/) {}
  virtual void SetValueUnit(const QString& unit) { m_Unit = unit; }
  virtual void SetRangeText(const QString& /*caption*/, double /*from*/, double /*to*/) {}
  virtual void ShowValue(int32_t /*status*/, double value) { m_Value = value; }
  virtual void SetEmittanceText(const QString& /*caption1*/, const QString& /*caption2*/, double /*distance*/,
                                double /*geometry*/) {}

 protected:
  QString m_Unit;
  double m_Value = 0;
};

class TSimpleValueFrm : public TValueBaseFrm {
  Q_OBJECT

 public:
  static constexpr int kHeight = 24;

  explicit TSimpleValueFrm(QWidget* parent = nullptr);

  void SetValueName(const QString& name) override;
  void SetValueUnit(const QString& unit) override;
  void SetRangeText(const QString& caption, double from, double to) override;
  void ShowValue(int32_t status, double value) override;
  void SetEmittanceText(const QString& caption1, const QString& caption2, double distance, double geometry) override;

  // What the result label shows for a status and value: "0", the value, or "N.A.".
  static QString ResultText(int32_t status, double value);

 private:
  void ArrangeLabels();

  QLabel* m_Name;
  QLabel* m_Result;
  QLabel* m_UnitLabel;
  QLabel* m_Range;
};

}  // namespace lumetra8::irradiance
