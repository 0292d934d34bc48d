// A record buffer as a JSON object of the source format: "_nRec" first, then
// every declared field in declaration order; texts converted from code page
// 1251 to UTF-8, arrays with their present elements only, groups as arrays of
// objects keyed by the sub-field names, packed map points as {"x": X, "y": Y}
// (0 for no point).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/source/schema.h"

namespace zor::source {

// Something of a record that the source format cannot carry exactly.
struct TJsonNote {
  std::string Field;  // declared name, with the element for arrays: "PhFax[3].numberadd"
  std::string What;
};

// Converts one record buffer of `recordSize` bytes laid out by `fields`
// (TableFields of its table). A real that is not finite cannot be written
// in JSON: std::runtime_error naming the field. A text byte without a
// character (0x98) is written as U+FFFD and reported in `notes` when given.
// A field that does not lie inside the buffer raises std::invalid_argument.
nlohmann::ordered_json RecordToJson(const std::vector<TFieldInfo>& fields, const uint8_t* record,
                                    int32_t recordSize, int32_t nRec,
                                    std::vector<TJsonNote>* notes = nullptr);

}  // namespace zor::source
