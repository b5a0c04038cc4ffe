/*
 * Lets experiment code reach a TPlugInManager through the TExperimentApplications interface,
 * keeping no state but the reference to it.
 */
#pragma once
// Experiments' calls to the application manager, forwarded to the program's TPlugInManager.
// GUI thread only.

#include "main/ExperimentApplications.h"

namespace lumetra8 {

class TPlugInManager;

class THostApplications : public TExperimentApplications {
 public:
  explicit THostApplications(TPlugInManager& manager) : m_Manager(manager) {}

  void SetSettingsRoot(const std::string& root) override;
  void SetSettingsFile(const std::string& file) override;
  void SetExperimentName(const std::string& name) override;
  void SetDefaultPath(const std::string& folder) override;
  // Returns true whatever happened, since the manager reports no result; a caller learns nothing
  // about the write from it.
  bool SaveSession(bool defaultVariant, const std::string& file, const std::string& root,
                   const std::string& node) override;
  void LoadSession(const std::string& file, const std::string& root, const std::string& node,
                   QTabWidget* pager) override;

 private:
  // Not owned: the manager must outlive this object.
  TPlugInManager& m_Manager;
};

}  // namespace lumetra8
