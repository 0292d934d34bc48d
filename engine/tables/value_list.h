// The values of one indexed field of one record, as handed to field indexes.
#pragma once

#include <cstdint>

namespace orb {

struct TValueList {
  uint8_t Count = 0;
  // Addresses of the field's element values inside a record buffer, in element order.
  const uint8_t* Items[255];

  void Clear() { Count = 0; }
  void Add(const uint8_t* value) { Items[Count++] = value; }
};

}  // namespace orb

namespace orb {

class TAbstractBaseIndex;

// Computes the values of a countable index from a whole record: (bound data,
// index or null, mode 0 old record / 1 new record, output address, record
// buffer, element counted from 1, nRec) -> true if it produced a value.
using TCountValFunc = bool (*)(void* data, TAbstractBaseIndex* index, int32_t mode, void* output,
                               const uint8_t* record, int32_t element, int32_t nRec);

}  // namespace orb
