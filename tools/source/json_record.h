// One line of a source file: a JSON object turned into a record buffer of its
// table, with every problem reported by field.
//
// JSON forms: integers for ftByte/ftWord/ftLong, numbers for ftQuad, strings
// (UTF-8, stored in code page 1251) for texts, arrays of values for arrays,
// arrays of objects keyed by the sub-field names for groups, and a packed map
// point as {"x": X, "y": Y} (or the packed 32-bit number, signed or not). null means the
// field is left out. "_nRec" is the record number. infoByte of dbCompany may
// also be an object of named bits (see TInfoBits) that fixes only those bits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/source/schema.h"

namespace zor::source {

// Derived fields a record gave itself (the rest are computed).
enum : uint8_t {
  kGivenHowChilds = 1,
  kGivenOrderByAddr = 2,
  kGivenInfoByte = 4,  // infoByte as a number: every bit as given
  kGivenId = 8,
};

// Names of the infoByte bits in the object form, bit 0 first.
constexpr std::string_view kInfoBitNames[8] = {"fax",        "advert", "bit2",         "bit3",
                                               "noHeadLink", "bit5",   "otherRubrics", "branches"};

struct TConverted {
  int64_t RecNo = 0;  // 0 when missing or not a number
  bool RecNoValid = false;
  uint8_t Given = 0;
  uint8_t InfoMask = 0;  // bits fixed by the object form of infoByte
  uint8_t InfoBits = 0;  // their values
};

// (field, message) of one problem.
using TReportFn = std::function<void(const std::string& field, const std::string& message)>;

class TRecordConverter {
 public:
  TRecordConverter(const TTableDef& def, const orb::TObjType& type);

  const TTableDef& Def() const { return FDef; }
  const std::vector<TFieldInfo>& Fields() const { return FFields; }
  int32_t RecordSize() const { return FRecordSize; }
  // The top-level field of a declared name (ASCII case ignored); null if none.
  const TFieldInfo* Field(std::string_view name) const;

  // Zeroes `record` (RecordSize bytes) and fills it from `value`; false when
  // anything was reported. Checks the ID rules of the table too.
  bool Convert(const nlohmann::json& value, uint8_t* record, TConverted& out,
               const TReportFn& report) const;

 private:
  bool Value(const TFieldInfo& field, const nlohmann::json& value, uint8_t* at,
             const std::string& name, const TReportFn& report) const;
  bool Point(const nlohmann::json& value, uint8_t* at, const std::string& name,
             const TReportFn& report) const;
  bool InfoObject(const nlohmann::json& value, TConverted& out, const TReportFn& report) const;

  const TTableDef& FDef;
  std::vector<TFieldInfo> FFields;
  std::unordered_map<std::string, size_t> FByKey;  // lower-case key -> field
  int32_t FRecordSize;
  const TFieldInfo* FId = nullptr;
  const TFieldInfo* FInfoByte = nullptr;
};

// UTF-8 text to code page 1251; false, with the message, when a character
// cannot be held or the text does not fit `maxBytes`.
bool TextToCp1251(std::string_view utf8, int32_t maxBytes, std::string& out, std::string& message);

}  // namespace zor::source
