// Little-endian reads and writes of stored 16- and 32-bit numbers.
#pragma once

#include <cstdint>
#include <cstring>

namespace orb {

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// The engine runs on little-endian machines only, so 32-bit values are copied.
inline int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}

}  // namespace orb
