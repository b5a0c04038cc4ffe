/*
 * Folds the bytes one by one into a 32-bit state that wraps on overflow; an empty non-null input
 * also gives 0.
 */
#include "SharedSource/Hash.h"

namespace lumetra8 {

uint32_t OneAtATimeHash(const void* data, std::size_t length) {
  if (data == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t hash = 0;
  for (std::size_t i = 0; i < length; ++i) {
    hash += bytes[i];
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}

}  // namespace lumetra8
