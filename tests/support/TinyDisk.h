#pragma once
// A disk that fills up: `folder` (made when missing) becomes a tmpfs of a few pages, mounted in a mount
// namespace of this process alone (root only), so that writes into it fail with ENOSPC as on a full
// disk. The namespace is taken at the first call, while the test has one thread. Empty when such a mount
// cannot be made here.

#include <cstddef>
#include <filesystem>

namespace support {

std::filesystem::path TinyDisk(const std::filesystem::path& folder, std::size_t kibibytes = 24);

}  // namespace support
