#pragma once
// A symbolic link planted at the name of a file the program writes (a log), pointing at "victim.txt"
// beside it: a file of the user's with text of its own, or nothing yet (a dangling link). A sound writer
// neither writes through the link nor moves or removes it.

#include <filesystem>
#include <string>

namespace support {

enum class LinkTarget {
  Missing,   // the link dangles: a writer that follows it creates the file
  Existing,  // the link points at a file with text of its own
};

// "dangling" or "to an existing file", for a table row's trace.
const char* Describe(LinkTarget target);

class PlantedLink {
 public:
  static constexpr const char* kVictimName = "victim.txt";
  static constexpr const char* kVictimText = "the user's own text\n";

  // Plants the link at `at` (its folder is made when missing); an existing victim holds `text`.
  PlantedLink(std::filesystem::path at, LinkTarget target, std::string text = kVictimText);

  const std::filesystem::path& At() const { return m_At; }
  std::filesystem::path Victim() const { return m_At.parent_path() / kVictimName; }
  // Empty while the link is still at its place pointing at the victim and the victim is as it was
  // (missing, or with its text alone); otherwise what changed.
  std::string Changes() const;

 private:
  std::filesystem::path m_At;
  LinkTarget m_Target;
  std::string m_Text;
};

}  // namespace support
