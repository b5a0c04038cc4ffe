/*
 * Compiles a UTF-8 locale with localedef into its own folder and points LOCPATH there.
 */
#include "support/MadeLocale.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace support {

MadeLocale::MadeLocale(const std::string& locale) : m_Folder("lumetra-locale"), m_Name(locale + ".UTF-8") {
  const auto output = m_Folder / "localedef.txt";
  const std::string command =
      "localedef -i '" + locale + "' -f UTF-8 '" + (m_Folder / m_Name).string() + "' >'" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // On failure the tool's captured output becomes the error text, and LOCPATH keeps its previous
  // value.
  if (status != 0) {
    std::ifstream text(output);
    m_Error = "localedef failed (" + std::to_string(status) +
              "): " + std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    return;
  }
  // Set only now, because localedef has to run first.
  m_LocPath.emplace("LOCPATH", m_Folder.path().string());
}

}  // namespace support
