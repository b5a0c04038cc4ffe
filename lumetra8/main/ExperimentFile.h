#pragma once
// Names and writing of experiment files. An experiment named N in folder F is the file F + N +
// ".ses.xml", its backup F + N + ".old.xml" and its device file F + N + "_DeviceList.Xml".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra8 {

inline constexpr const char* kSettingsRoot = "OSP_DEFAULT_APPLICATION_SETTINGS";
inline constexpr const char* kExperimentExtension = ".ses.xml";
inline constexpr const char* kBackupExtension = ".old.xml";
inline constexpr const char* kNewExperimentName = "New Experiment";

// Why `name` cannot name an experiment file, or nothing when it can. The name becomes part of a path:
// an empty name, "." or "..", or one holding a folder separator would write somewhere else.
std::optional<std::string> ExperimentNameError(std::string_view name);

// A folder as the program keeps it: backslashes of files written on other systems become "/", and a
// non-empty folder ends with "/".
std::string NormalisedFolder(std::string_view folder);

// The folder of `file` with its trailing "/".
std::string FolderOf(const std::filesystem::path& file);

// True for a file name ending in ".ses.xml" (letter case ignored, as files from other systems have it).
bool IsExperimentFileName(const std::filesystem::path& file);

// One write of an experiment file by steps that each open, change and save the file. The steps work on
// a temporary file beside the target; only when all of them succeeded does one rename make it the
// target. Whatever fails, the target stays as it was and the temporary is removed.
class TExperimentFileWrite {
 public:
  // keepContent: the steps start from what the target holds now; otherwise from an empty file.
  TExperimentFileWrite(std::filesystem::path target, bool keepContent);
  ~TExperimentFileWrite();
  TExperimentFileWrite(const TExperimentFileWrite&) = delete;
  TExperimentFileWrite& operator=(const TExperimentFileWrite&) = delete;

  // Creates the temporary file; false with Error() when it could not.
  bool Begin();
  // The file the steps open and save.
  const std::filesystem::path& WorkFile() const { return m_Work; }
  const std::filesystem::path& Target() const { return m_Target; }
  // Makes the temporary the target. With a backup name, an existing target is first kept under it
  // (an older backup is replaced). False with Error() when a rename failed; the target is then unchanged.
  bool Commit(const std::filesystem::path& backup = {});
  // Gives up: removes the temporary.
  void Abandon();
  const std::string& Error() const { return m_Error; }

 private:
  std::filesystem::path m_Target;
  std::filesystem::path m_Work;
  bool m_KeepContent;
  // The target could not be read as a settings file: it is kept aside, never silently overwritten.
  bool m_TargetUnreadable = false;
  std::string m_Error;
};

}  // namespace lumetra8
