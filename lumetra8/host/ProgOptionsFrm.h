#pragma once
// The options pager of the applications: a button bar on the left, one page per entry on the right.
// The first entry is the application management page; then one entry per always-installed
// application, whose options window is started into its page on the first click and stays there.
// OK tells every application with a page to save its options; closing the dialog for good closes the
// window it started for each page.
//
// GUI thread.

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <vector>

class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace lumetra8 {

class TPlugInInfo;
class TPlugInManager;

class TProgOptionsFrm : public QDialog {
  Q_OBJECT

 public:
  explicit TProgOptionsFrm(QWidget* parent = nullptr);
  ~TProgOptionsFrm() override;

  struct TOptionsClass {
    QWidget* PageForm = nullptr;         // the embedded form (management entry)
    TPlugInInfo* Application = nullptr;  // application entries
    QString ApplicationName;
    bool IsForm = false;
    bool HasPage = false;
    int PageIndex = -1;
    QPushButton* Button = nullptr;
    int32_t FormId = -1;  // the window started into the page
  };
  const std::vector<TOptionsClass>& Entries() const { return m_Entries; }
  QTabWidget* Pager() const { return m_Pager; }

  // Opens (creating on its first use) the entry's page.
  void ShowPage(int entry);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddButton(const QString& caption);
  void OkBtnClick();

  QPointer<TPlugInManager> m_Manager;
  std::vector<TOptionsClass> m_Entries;
  QWidget* m_ToolBar = nullptr;
  QVBoxLayout* m_ToolBarLayout = nullptr;
  QTabWidget* m_Pager = nullptr;
};

}  // namespace lumetra8
