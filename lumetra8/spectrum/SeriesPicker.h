#pragma once
// The series picker "Select Device": a list of the window's spectrum series, each with a line sample
// in its pen colour, from which a tool takes the one it acts on. It holds series ids only.
//
// GUI thread only.

#include <QDialog>

#include <optional>

#include "spectrum/SeriesPanelTexts.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace lumetra8 {

class TSeriesList;

class TSelectSerieForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectSerieForm(QWidget* parent = nullptr);

  // Offer only live and merged live series.
  void SetLiveOnly(bool liveOnly) { m_Model.LiveOnly = liveOnly; }
  bool LiveOnly() const { return m_Model.LiveOnly; }
  // Offer live and loaded spectra, never merged ones.
  void SetNoMerged(bool on) { m_Model.NoMerged = on; }
  // Refills the list from the series list (the selected line stays chosen); true when the user must
  // choose, false when the single candidate (or none) is taken without asking.
  bool Prepare(TSeriesList& list);
  // The chosen series' id, -1 for none.
  int32_t SelectedId() const { return m_Model.SelectedId; }

  QListWidget* HTMListBox1 = nullptr;
  QPushButton* OKBtn = nullptr;

 private:
  void ItemClicked(QListWidgetItem* item);

  TSeriesPickerModel m_Model;
};

// The series a tool acts on: prepared from the list and, when there is a choice, asked for modally.
// Nothing when the user cancels or there is no series to act on.
std::optional<int32_t> ChooseSeries(TSelectSerieForm& picker, TSeriesList& list);

// The line sample of the picker: a short thick line in the colour (a Windows colour value).
QPixmap SeriesSwatch(int32_t colour);

}  // namespace lumetra8
