#pragma once
// The ranges a dialog takes from two of its fields (a wavelength range's From and To, an axis's minimum
// and maximum) are checked the same way in every dialog when its OK is pressed: a range whose end lies
// below its start is refused with a message naming both fields, its end field gets the focus, and the
// dialog keeps nothing. GUI thread only.

#include <QPointer>
#include <QString>

#include <string>
#include <vector>

class QDoubleSpinBox;

namespace lumetra8 {

// Whether a range's two ends may be the same number (a band of one wavelength) or must lie apart (an
// axis, which shows nothing between two equal ends).
enum class TRangeEnds { MayMeet, Apart };

struct TFieldRange {
  QString What;       // the range as the dialog titles it ("Wavelength Range [nm]"); empty when the names say it
  QString StartName;  // the two fields as their labels name them
  QPointer<QDoubleSpinBox> Start;
  QString EndName;
  QPointer<QDoubleSpinBox> End;
  TRangeEnds Ends = TRangeEnds::MayMeet;
};

// What is wrong with the range as its fields hold it now; empty when it is in order. The numbers are
// named as the fields show them.
std::string RangeFault(const TFieldRange& range);

// At a dialog's OK, once the typed numbers were taken: true when every range is in order. Otherwise the
// first out of order is told, its end field gets the focus with its number selected, and false.
bool RangesInOrder(const std::vector<TFieldRange>& ranges);

}  // namespace lumetra8
