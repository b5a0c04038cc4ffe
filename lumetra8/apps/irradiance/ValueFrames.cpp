/*
 * Shows one quantity as a row of four labels: name, result, unit and range. The base frame only
 * stores the unit and the value, while the row frame also turns them into text. Each setter of the
 * row changes one label and then lays out the whole row again, because the width of a label
 * decides where the labels to its right begin.
 */
#include "apps/irradiance/ValueFrames.h"

#include <QFont>
#include <QLabel>

#include <algorithm>

#include "SharedSource/NumberText.h"
#include "calculations/irradiance/IrradParameters.h"

namespace lumetra8::irradiance {

namespace {

constexpr int kResultMinLeft = 90;
constexpr int kUnitColumn = 250;
constexpr int kRangeMinLeft = 270;
constexpr int kResultPoints = 13;
constexpr int kRangePoints = 11;
constexpr int kTextPoints = 10;
constexpr int kRangeDecimals = 2;
constexpr int kEmittanceDecimals = 3;
const QColor kNavy(0, 0, 0x80);

// The parent owns the label. Font and palette are read as copies, so a change takes effect only
// once it is set back on the label.
QLabel* MakeLabel(QWidget* parent, const char* name, int points, bool navy) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setPointSize(points);
  label->setFont(font);
  if (navy) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kNavy);
    label->setPalette(palette);
  }
  return label;
}

// Expects HTML: plain text must be escaped by the caller first, as both callers do, or a "<" in a
// name would be read as markup.
QString Sized(const QString& html) {
  return "<span style=\"font-size:" + QString::number(kTextPoints) + "pt\">" + html + "</span>";
}

QString Fixed(double value, int decimals) {
  return QString::fromStdString(FormatFixed(value, decimals, UserDecimalSeparator()));
}

}  // namespace

TValueBaseFrm::TValueBaseFrm(QWidget* parent) : QFrame(parent) {}

TSimpleValueFrm::TSimpleValueFrm(QWidget* parent) : TValueBaseFrm(parent) {
  setFixedHeight(kHeight);
  m_Name = MakeLabel(this, "NameLabel", kTextPoints, false);
  m_Name->setTextFormat(Qt::RichText);
  m_Result = MakeLabel(this, "ResultLabel", kResultPoints, true);
  m_Result->setTextFormat(Qt::PlainText);
  m_UnitLabel = MakeLabel(this, "UnitLabel", kTextPoints, false);
  m_UnitLabel->setTextFormat(Qt::RichText);
  m_Range = MakeLabel(this, "RangeLabel", kRangePoints, true);
  m_Range->setTextFormat(Qt::PlainText);
  // The range label stays hidden until SetRangeText or SetEmittanceText fills it. Both write to
  // this one label, so the later call replaces the text of the earlier.
  m_Range->hide();
  m_Name->move(4, 0);
  ArrangeLabels();
}

// A status other than kValid and kNotComputed gives "N.A.", whatever the value is.
QString TSimpleValueFrm::ResultText(int32_t status, double value) {
  if (status == kValid) return QString::fromStdString(FormatValueAdaptive(value, UserDecimalSeparator()));
  if (status == kNotComputed) return QStringLiteral("0");
  return QStringLiteral("N.A.");
}

void TSimpleValueFrm::SetValueName(const QString& name) {
  m_Name->setText(Sized(name.toHtmlEscaped() + ":"));
  ArrangeLabels();
}

void TSimpleValueFrm::SetValueUnit(const QString& unit) {
  TValueBaseFrm::SetValueUnit(unit);
  m_UnitLabel->setText(Sized(unit.toHtmlEscaped()));
  ArrangeLabels();
}

void TSimpleValueFrm::SetRangeText(const QString& caption, double from, double to) {
  m_Range->setText(caption + ":" + Fixed(from, kRangeDecimals) + " - " + Fixed(to, kRangeDecimals));
  m_Range->show();
  ArrangeLabels();
}

void TSimpleValueFrm::ShowValue(int32_t status, double value) {
  TValueBaseFrm::ShowValue(status, value);
  m_Result->setText(ResultText(status, value));
  ArrangeLabels();
}

void TSimpleValueFrm::SetEmittanceText(const QString& caption1, const QString& caption2, double distance,
                                       double geometry) {
  m_Range->setText(caption1 + ":" + Fixed(distance, kEmittanceDecimals) + " - " + caption2 + ":" +
                   Fixed(geometry, kEmittanceDecimals));
  m_Range->show();
  ArrangeLabels();
}

// The value column starts after the name, the unit column at 250 unless a long value pushes it on,
// and the range after the unit.
void TSimpleValueFrm::ArrangeLabels() {
  for (QLabel* label : {m_Name, m_Result, m_UnitLabel, m_Range}) {
    label->adjustSize();
    label->setFixedHeight(kHeight);
  }
  const int left = m_Name->x();
  m_Result->move(std::max(left + m_Name->sizeHint().width(), kResultMinLeft), 0);
  const int resultRight = m_Result->x() + m_Result->sizeHint().width();
  // The name starts at x = 4. A result ending at 250 leaves the unit at 254; one ending at 251
  // pushes it to 261, which keeps a gap of 10 pixels.
  m_UnitLabel->move(resultRight <= kUnitColumn ? left + kUnitColumn : resultRight + 10, 0);
  m_Range->move(std::max(m_UnitLabel->x() + m_UnitLabel->sizeHint().width() + 5, kRangeMinLeft), 0);
  // The minimum width ends 4 pixels after the last label in use.
  setMinimumWidth(m_Range->isVisible() ? m_Range->x() + m_Range->sizeHint().width() + 4
                                       : m_UnitLabel->x() + m_UnitLabel->sizeHint().width() + 4);
}

}  // namespace lumetra8::irradiance
