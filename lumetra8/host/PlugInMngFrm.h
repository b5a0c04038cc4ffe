#pragma once
// The page that installs and uninstalls the optional applications: the installed ones in one list,
// the ones that can be installed in the other. A row shows the name the application reports and
// carries its file name, the key by which the application manager installs it.
//
// GUI thread.

#include <QPointer>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace lumetra8 {

class TPlugInManager;

class TPlugInMngFrm : public QWidget {
  Q_OBJECT

 public:
  // Makes sure the application manager exists and follows its notifications.
  explicit TPlugInMngFrm(QWidget* parent = nullptr);
  ~TPlugInMngFrm() override;

  // The file name a row carries.
  static QString FileNameOf(const QListWidgetItem& row);

 private:
  void RefillInstalled();
  void RefillAvailable();
  void InstallationChanged(void* sender);
  void ApplicationsChanged(void* sender);
  void AvailablePlugInsClick();
  void PluginListClick();
  void InstallPlugInClick();
  void UninstallBtnClick();

  QPointer<TPlugInManager> m_Manager;
  QListWidget* m_PluginList = nullptr;
  QListWidget* m_AvailablePlugIns = nullptr;
  QPushButton* m_Install = nullptr;
  QPushButton* m_Uninstall = nullptr;
};

}  // namespace lumetra8
