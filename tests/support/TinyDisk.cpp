/*
 * Mounts a size-limited tmpfs over the folder, after moving the process into its own mount
 * namespace once.
 */
#include "support/TinyDisk.h"

#include <sched.h>
#include <sys/mount.h>

#include <string>

namespace support {

std::filesystem::path TinyDisk(const std::filesystem::path& folder, std::size_t kibibytes) {
  std::filesystem::create_directories(folder);
  // Made private recursively, since mounts under a shared root would still spread to the original
  // namespace.
  static const bool ownMounts =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  const std::string size = "size=" + std::to_string(kibibytes) + "k";
  if (!ownMounts || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) return {};
  return folder;
}

}  // namespace support
