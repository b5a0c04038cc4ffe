/*
 * Plants a link and later compares the disk with what was planted: Changes looks at the link
 * first, then at the victim, and reports the first difference it meets.
 */
#include "support/PlantedLink.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace support {

namespace fs = std::filesystem;

const char* Describe(LinkTarget target) { return target == LinkTarget::Missing ? "dangling" : "to an existing file"; }

PlantedLink::PlantedLink(fs::path at, LinkTarget target, std::string text)
    : m_At(std::move(at)), m_Target(target), m_Text(std::move(text)) {
  fs::create_directories(m_At.parent_path());
  if (m_Target == LinkTarget::Existing) std::ofstream(Victim(), std::ios::binary) << m_Text;
  // The link holds the bare name, which resolves beside the link itself, so Changes can compare it
  // with read_symlink's result directly.
  fs::create_symlink(kVictimName, m_At);
}

std::string PlantedLink::Changes() const {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(m_At, ec))) return m_At.string() + " is no longer a link";
  if (fs::read_symlink(m_At, ec) != kVictimName) return m_At.string() + " points elsewhere";
  // symlink_status does not follow links, so even a dangling link left at the victim's name counts
  // as existing.
  const bool exists = fs::exists(fs::symlink_status(Victim(), ec));
  if (m_Target == LinkTarget::Missing) return exists ? Victim().string() + " was created through the link" : "";
  if (!exists) return Victim().string() + " is gone";
  std::ifstream in(Victim(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (text == m_Text) return "";
  // A 1000-byte victim is shown from offset 600, its last 400 bytes.
  const std::string tail = text.substr(text.size() > 400 ? text.size() - 400 : 0);
  return Victim().string() + " changed; it ends with: " + tail;
}

}  // namespace support
