#pragma once
// The material file editor: shows a ".nk" file (its fixed point, range, Cauchy coefficients or
// expanded table, and n and k drawn over 150..1100 nm), expands Cauchy materials into tables, saves
// them and converts three-column text files. Files are saved into the user's material folder; the
// program's own materials can be opened but are never written. GUI thread only.

#include <QDialog>

#include <array>
#include <filesystem>

#include "apps/thinfilm/ThinMaterials.h"

class QChart;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QTableWidget;

namespace lumetra8::thinfilm {

class Tnkeditform : public QDialog {
  Q_OBJECT

 public:
  explicit Tnkeditform(QWidget* parent = nullptr);

  // The program's (read-only) and the user's material folders.
  void SetFolders(const std::filesystem::path& programMaterials, const std::filesystem::path& userMaterials);

  // Reads the file into the editor; a failure shows its message.
  bool LoadFile(const std::filesystem::path& path);
  // Takes the fields into the record; false after "Wrong Input!".
  bool ReadEditorInputs();
  void DrawCurves();
  // Writes the record (from the fields) to `path`.
  bool SaveTo(const std::filesystem::path& path);
  // Converts a text file; the target is the text's path with ".nk", or the one the user picks.
  bool ConvertTxtFile(const std::filesystem::path& txt);

  void Button4Click();  // Load
  void Button1Click();  // Save
  void Button3Click();  // Update Graph
  void Button6Click();  // Expand Cauchy
  void Button5Click();  // Convert TXT to NK
  void CloseBtnClick();

  const TNkFile& Record() const { return m_File; }

 private:
  void Build();
  void ShowRecord();
  void ShowTableMode(bool table);
  QString SaveFolder() const;
  QString AskNkSaveName();

  TNkFile m_File;
  std::filesystem::path m_Loaded;
  std::filesystem::path m_Program, m_User;
  std::array<QLineEdit*, 13> m_Edit{};  // Edit1..Edit12
  QTableWidget* m_Grid = nullptr;
  QPushButton* m_Expand = nullptr;
  QLabel* m_TableLabel = nullptr;
  std::array<QLabel*, 7> m_CauchyLabels{};
  QChart* m_Chart = nullptr;
  QLineSeries *m_N = nullptr, *m_K = nullptr;
};

}  // namespace lumetra8::thinfilm
