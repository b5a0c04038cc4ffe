#pragma once
// A locale a test needs, made for it whether the machine has it installed or not: localedef compiles
// it from the locale sources (Debian's locales package, in scripts/install-deps.sh) into a folder of
// its own, which LOCPATH names while the object lives, so that setlocale and newlocale find it there.

#include <optional>
#include <string>

#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

namespace support {

class MadeLocale {
 public:
  // `locale` as localedef's -i takes it ("de_DE"); the locale made is its UTF-8 form.
  explicit MadeLocale(const std::string& locale);
  MadeLocale(const MadeLocale&) = delete;
  MadeLocale& operator=(const MadeLocale&) = delete;

  // False when localedef failed; Error() then holds its output.
  bool Made() const { return m_LocPath.has_value(); }
  const std::string& Error() const { return m_Error; }
  // The name to load it by ("de_DE.UTF-8").
  const std::string& Name() const { return m_Name; }

 private:
  TempFolder m_Folder;
  std::string m_Name;
  std::string m_Error;
  std::optional<EnvironmentGuard> m_LocPath;
};

}  // namespace support
