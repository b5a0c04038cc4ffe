#pragma once
// What experiments need of the application manager: the program's implementation forwards to
// TPlugInManager; tests record the calls. GUI thread only.

#include <string>

class QTabWidget;

namespace lumetra8 {

class TExperimentApplications {
 public:
  virtual ~TExperimentApplications() = default;

  // The root element of the settings and experiment files, handed to the applications with every save.
  virtual void SetSettingsRoot(const std::string& root) = 0;
  // The experiment file the applications' settings belong to now.
  virtual void SetSettingsFile(const std::string& file) = 0;
  virtual void SetExperimentName(const std::string& name) = 0;
  virtual void SetDefaultPath(const std::string& folder) = 0;
  // Writes the started applications and their windows below `node` ("plugins") or, in the default
  // variant, the applications' defaults ("plugin_default") into an existing file. False when a write failed.
  virtual bool SaveSession(bool defaultVariant, const std::string& file, const std::string& root,
                           const std::string& node) = 0;
  // Reopens the windows stored below `node`, docked into `pager`.
  virtual void LoadSession(const std::string& file, const std::string& root, const std::string& node,
                           QTabWidget* pager) = 0;
};

}  // namespace lumetra8
