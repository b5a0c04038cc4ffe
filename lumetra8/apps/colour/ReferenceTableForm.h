#pragma once
// The grid over a product colour table ("Reference Product Color Table"): one row per line of the
// table, the product id, L, a and b with three decimals and the colour, a row chosen by a click, a
// find dialog, and OK writing the table back from the grid. Two dialogs share it: the object-colour
// application's (TCAcooreftableform, which also notes the chosen reference in "colorapp.ini") and the
// history channels' (Tcooreftableform, where a double click chooses and closes).
//
// GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

#include "apps/colour/ProductColourTable.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QTableWidget;

namespace lumetra8::colour {

struct TFindOptions {
  bool CaseSensitive = false;
  bool WholeWords = false;
  bool RegularExpression = false;  // an invalid pattern finds nothing
  bool TopDown = true;             // down each column first; false: along each row first
  enum class TRange { Grid, Column, Row } Range = TRange::Grid;
};

// The first cell after `current` (in the search order) whose text matches; the current cell itself is
// not searched, so "find again" moves on. Nothing when no cell matches.
std::optional<QPoint> FindCell(const QTableWidget& grid, const QString& text, const TFindOptions& options,
                               QPoint current);

// The find dialog: "Find", "Text to find :", the options and OK and Cancel (and "Help" for the history
// channels' twin).
class TFindDialog : public QDialog {
  Q_OBJECT

 public:
  TFindDialog(bool withHelp, QWidget* parent = nullptr);
  QString Text() const;
  TFindOptions Options() const;

 private:
  QLineEdit* m_Text = nullptr;
  QCheckBox* m_Case = nullptr;
  QCheckBox* m_Full = nullptr;
  QCheckBox* m_Regular = nullptr;
  QRadioButton* m_TopDown = nullptr;
  QRadioButton* m_Column = nullptr;
  QRadioButton* m_Row = nullptr;
};

class TReferenceTableForm : public QDialog {
  Q_OBJECT

 public:
  enum class TKind { Application, History };
  static constexpr int kColourColumn = 5;

  TReferenceTableForm(TKind kind, QWidget* parent);

  void SetTableFile(const QString& file) { m_TableFile = file; }
  QString TableFile() const { return m_TableFile; }
  // Where "colorapp.ini" goes and where a table without a folder lies.
  void SetDataFolder(const QString& folder) { m_DataFolder = folder; }
  QString DataFolder() const { return m_DataFolder; }
  // The chosen reference.
  void SetReference(const QString& productId, double L, double a, double b);
  QString ProductId() const { return m_ProductId; }
  double L() const { return m_L; }
  double a() const { return m_A; }
  double b() const { return m_B; }

  QTableWidget* Grid() const { return m_Grid; }
  // The grid from the table file (FormShow does it).
  void LoadGrid();
  // A click on a row: chooses it when its three numbers can be read.
  bool ChooseRow(int row);
  // Rewrites the table from the grid, then closes with OK.
  void okbtnClick();
  // Searches with the options; selects and shows the cell found, else "Text not found".
  bool Find(const QString& text, const TFindOptions& options);
  void FindbtnClick();

 protected:
  void showEvent(QShowEvent* event) override;
  QString ResolvedTableFile() const;
  void WriteColorAppIni() const;

 private:
  void ColumnWidths();

  TKind m_Kind;
  QLineEdit* m_Edit1 = nullptr;
  QTableWidget* m_Grid = nullptr;
  QString m_TableFile;
  QString m_DataFolder;
  QString m_ProductId;
  double m_L = 0, m_A = 0, m_B = 0;
  std::vector<TTableRow> m_Rows;  // the lines as loaded, for writing unreadable ones back unchanged
};

}  // namespace lumetra8::colour
