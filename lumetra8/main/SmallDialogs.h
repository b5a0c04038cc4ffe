#pragma once
// Small windows of the Help and Tools menus: the error-suppression editor over "Errors.ini" of the
// settings folder (one row per section, one check box per key; keys are kept exactly as the file has
// them), the version notes (one page per "*.version" file of the program's resource folder, newest
// first) and "XML Files", the switch that clears the settings folder's XML files away when the program
// closes. GUI thread only; the file work below has no Qt.

#include <QDialog>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QTableWidget;
class QTabWidget;

namespace lumetra8 {

struct TErrorSuppressionRow {
  std::string Section;
  std::vector<std::pair<std::string, bool>> Keys;  // key as written, suppressed
};

// The rows of the file, sections and keys in file order, in UTF-8 (the file holds them in Windows-1252);
// empty for a missing file.
std::vector<TErrorSuppressionRow> ReadErrorSuppression(const std::filesystem::path& file);
// Writes every key's switch ("1"/"0") under its section and key in the file's Windows-1252, keeping the
// rest of the file. False when it could not be written.
bool WriteErrorSuppression(const std::filesystem::path& file, const std::vector<TErrorSuppressionRow>& rows);

// The version-note file names in page order: highest version (major, minor, build) first; names that do
// not read as three whole numbers come last, in name order.
std::vector<std::string> VersionNotePageOrder(std::vector<std::string> names);

class TEditErrorReportingForm : public QDialog {
  Q_OBJECT

 public:
  TEditErrorReportingForm(const std::filesystem::path& file, QWidget* parent = nullptr);
  void FormShow();
  bool SaveBtnClick();
  QTableWidget* Grid() const { return m_Grid; }

 private:
  std::filesystem::path m_File;
  QTableWidget* m_Grid = nullptr;
};

class TVersionChangesForm : public QDialog {
  Q_OBJECT

 public:
  TVersionChangesForm(const std::filesystem::path& folder, QWidget* parent = nullptr);
  void FormShow();
  QTabWidget* Pages() const { return m_Pages; }

 private:
  std::filesystem::path m_Folder;
  QTabWidget* m_Pages = nullptr;
};

// "XML Files": one check box over the remove-on-exit switch it is given. The box shows the switch when
// the dialog is shown; OK stores the box into the switch, Escape leaves the switch as it was.
class TMoveXmlFrm : public QDialog {
  Q_OBJECT

 public:
  TMoveXmlFrm(bool& removeOnExit, QWidget* parent = nullptr);
  QCheckBox* RemoveOnExit() const { return m_Remove; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool& m_RemoveOnExit;
  QCheckBox* m_Remove = nullptr;
};

}  // namespace lumetra8
