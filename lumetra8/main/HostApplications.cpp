#include "main/HostApplications.h"

#include <QString>
#include <QTabWidget>

#include "host/PlugInManager.h"

namespace lumetra8 {

void THostApplications::SetSettingsRoot(const std::string& root) { m_Manager.SetSettingsRoot(root); }

void THostApplications::SetSettingsFile(const std::string& file) { m_Manager.SetSettingsFile(file); }

void THostApplications::SetExperimentName(const std::string& name) {
  m_Manager.SetExperimentName(QString::fromStdString(name));
}

void THostApplications::SetDefaultPath(const std::string& folder) {
  m_Manager.SetDefaultPath(QString::fromStdString(folder));
}

bool THostApplications::SaveSession(bool defaultVariant, const std::string& file, const std::string& root,
                                    const std::string& node) {
  // The applications write their windows themselves and report nothing back; what they could not write
  // shows as a missing section when the experiment is opened.
  m_Manager.SaveSession(defaultVariant, TSessionLocation{.File = file, .Root = root, .Path = node});
  return true;
}

void THostApplications::LoadSession(const std::string& file, const std::string& root, const std::string& node,
                                    QTabWidget* pager) {
  m_Manager.LoadSession(TSessionLocation{.File = file, .Root = root, .Path = node}, pager);
}

}  // namespace lumetra8
