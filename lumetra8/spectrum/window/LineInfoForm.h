#pragma once
// The information window of a curve clicked with the left button: serial number, integration time,
// averaging, smoothing, time stamp and comment of its record, and for a loaded spectrum a button that
// removes it. GUI thread only.

#include <QDialog>

#include <cstdint>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumetra8 {

class TSeriesList;

inline constexpr int kRemoveLoadedResult = 6;  // the modal result of "Remove" (yes)

class TLineInfoForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLineInfoForm(QWidget* parent = nullptr);
  QLineEdit* SerialNumEdt;
  QLineEdit* IntTimeEdt;
  QLineEdit* AverageEdt;
  QLineEdit* SmoothEdt;
  QLineEdit* TimeStampEdt;
  QPlainTextEdit* CommentMemo;
  QPushButton* RemoveLoaded;
};

// Shows the window for the series with the id (nothing when there is none) and removes a loaded
// series with its markers when "Remove" closed it. `form` is created on first use and kept.
void ShowSeriesInfo(TSeriesList& list, int32_t seriesId, TLineInfoForm*& form, QWidget* parent);

}  // namespace lumetra8
