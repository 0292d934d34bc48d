// Typed access to the fields of an unpacked record buffer: little-endian
// numbers at fixed offsets, length-prefixed short strings in their slots, and
// arrays (a count byte followed by the elements).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace zor {

inline uint8_t GetU8(const uint8_t* record, int32_t offset) {
  return record[offset];
}
inline uint16_t GetU16(const uint8_t* record, int32_t offset) {
  return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}
inline int16_t GetI16(const uint8_t* record, int32_t offset) {
  return static_cast<int16_t>(GetU16(record, offset));
}
inline int32_t GetI32(const uint8_t* record, int32_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | record[offset + i];
  return static_cast<int32_t>(v);
}
inline double GetF64(const uint8_t* record, int32_t offset) {
  double v;
  std::memcpy(&v, record + offset, 8);
  return v;
}
// A short string in a slot of `slot` bytes (length byte included); a length
// byte larger than the slot is clamped to it.
inline std::string GetStr(const uint8_t* record, int32_t offset, int32_t slot) {
  const int32_t length = std::min<int32_t>(record[offset], slot - 1);
  return std::string(reinterpret_cast<const char*>(record + offset + 1),
                     static_cast<size_t>(std::max(length, 0)));
}

inline void PutU8(uint8_t* record, int32_t offset, uint32_t value) {
  record[offset] = static_cast<uint8_t>(value);
}
inline void PutU16(uint8_t* record, int32_t offset, uint32_t value) {
  record[offset] = static_cast<uint8_t>(value);
  record[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void PutI32(uint8_t* record, int32_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF64(uint8_t* record, int32_t offset, double value) {
  std::memcpy(record + offset, &value, 8);
}
// Stores text cut to the slot.
inline void PutStr(uint8_t* record, int32_t offset, int32_t slot, const std::string& text) {
  const auto length =
      static_cast<int32_t>(std::min<size_t>(text.size(), static_cast<size_t>(slot - 1)));
  record[offset] = static_cast<uint8_t>(length);
  std::memcpy(record + offset + 1, text.data(), static_cast<size_t>(length));
  std::memset(record + offset + 1 + length, 0, static_cast<size_t>(slot - 1 - length));
}

// An array field (more than one element): element i (0-based) at
// Offset + i * ElementSize, the count of elements present in the byte just
// before the first one. The count is clamped to the declared maximum.
struct TArrayField {
  int32_t Offset;
  int32_t ElementSize;
  int32_t MaxCount;

  int32_t Count(const uint8_t* record) const {
    return std::min<int32_t>(record[Offset - 1], MaxCount);
  }
  void SetCount(uint8_t* record, int32_t count) const {
    record[Offset - 1] = static_cast<uint8_t>(count);
  }
  int32_t Element(int32_t index) const { return Offset + index * ElementSize; }
};

}  // namespace zor
