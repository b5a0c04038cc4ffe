#pragma once

#include <cstddef>
#include <cstdint>

namespace lumetra8 {

// Jenkins one-at-a-time hash of `length` bytes; 0 for absent data.
uint32_t OneAtATimeHash(const void* data, std::size_t length);

}  // namespace lumetra8
