/*
 * Turns one parsed JSON object into the fixed-size binary record of a table. A converter is built
 * once per table from its field list; Convert then clears the caller's buffer, looks each member
 * up by its lower-cased key and hands the value to Value, which passes packed points on to Point
 * and texts to TextToCp1251. Problems go to the report callback and conversion carries on, so one
 * call can report several; when the result is false the buffer may be partly filled. The
 * identifier rules run last, because they need both the record number and the ID.
 */
#include "tools/source/json_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "directory/record_view.h"
#include "platform/cp1251.h"

namespace zor::source {

namespace {

using nlohmann::json;

// Folds A-Z only, whatever the locale. Bytes of multi-byte UTF-8 characters lie outside that range
// and pass unchanged, so the text stays valid.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Takes a position from 0 but words it from 1: index 0 of "PhFax" gives "PhFax[1]". The paths of
// keys given twice in json_line.cc count the same way.
std::string Element(const std::string& name, size_t index) {
  return name + "[" + std::to_string(index + 1) + "]";
}

std::string CodePoint(char32_t cp) {
  // Four hex digits are a minimum, so U+1F600 keeps all five; even eight digits fit the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// The value range of an integer field.
bool IntegerRange(uint8_t type, int64_t& low, int64_t& high) {
  // For a type that is not an integer, low and high are left as the caller set them; both callers
  // start them at 0.
  switch (type) {
    case orb::ftByte:
      low = 0;
      high = 0xFF;
      return true;
    case orb::ftWord:
      low = 0;
      high = 0xFFFF;
      return true;
    case orb::ftLong:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      return true;
    default:
      return false;
  }
}

// Does no range check: the casts would silently cut a value that is too large, so callers compare
// it with IntegerRange first. Any type but byte and word is written as a signed 32-bit number.
void PutInteger(uint8_t* at, uint8_t type, int64_t value) {
  switch (type) {
    case orb::ftByte:
      PutU8(at, 0, static_cast<uint32_t>(value));
      break;
    case orb::ftWord:
      PutU16(at, 0, static_cast<uint32_t>(value));
      break;
    default:
      PutI32(at, 0, static_cast<int32_t>(value));
      break;
  }
}

int64_t GetInteger(const uint8_t* at, uint8_t type) {
  switch (type) {
    case orb::ftByte:
      return GetU8(at, 0);
    case orb::ftWord:
      return GetU16(at, 0);
    default:
      return GetI32(at, 0);
  }
}

// An integer JSON value, or false with a message; `range` ("0..255") words
// the message for integers beyond 64 bits.
bool ReadInteger(const json& value, int64_t& out, std::string& message, const std::string& range) {
  // Must come before the is_number_integer test, which is also true for unsigned numbers: a value
  // above the signed 64-bit maximum would otherwise turn negative.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      message = "value " + std::to_string(v) + " out of range " + range;
      return false;
    }
    out = static_cast<int64_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_float()) {
    // The parser reads integers beyond 64 bits as reals.
    const double v = value.get<double>();
    // Only whole numbers of 2^63 or more in size get the range message. Thus 1e30 is out of range,
    // while 2.5 and also 2.0 are refused as real numbers.
    if (std::floor(v) == v && std::fabs(v) >= 0x1p63) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", v);
      message = std::string("value ") + text + " out of range " + range;
    } else {
      message = "expected an integer, got a real number";
    }
    return false;
  }
  message = std::string("expected an integer, got ") + value.type_name();
  return false;
}

std::string RangeText(int64_t low, int64_t high) {
  return std::to_string(low) + ".." + std::to_string(high);
}

}  // namespace

// Decodes UTF-8 one character at a time and writes one byte for each. On failure `out` may hold
// the part converted so far, so callers use it only when the result is true.
bool TextToCp1251(std::string_view utf8, int32_t maxBytes, std::string& out, std::string& message) {
  out.clear();
  // Each character takes at least one byte in UTF-8 and exactly one here, so the input size is
  // always enough.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    size_t length = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      cp = b & 0x07u;
    } else {
      // Reached by a continuation byte (0x80 to 0xBF) where a character should start, and by 0xF8
      // and above.
      message = "invalid UTF-8";
      return false;
    }
    // Keeps the loop below from reading past the end when the text stops in the middle of a
    // character.
    if (i + length > utf8.size()) {
      message = "invalid UTF-8";
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        message = "invalid UTF-8";
        return false;
      }
      // Each continuation byte adds six bits. For D0 AF the lead byte leaves 0x10, and 0x10 << 6 |
      // 0x2F gives U+042F.
      cp = (cp << 6) | (c & 0x3Fu);
    }
    const int byte = Cp1251Byte(cp);
    if (byte < 0) {
      message = "character " + CodePoint(cp) + " cannot be written in code page 1251";
      return false;
    }
    out += static_cast<char>(byte);
    i += length;
  }
  // The limit applies to the converted bytes, not the UTF-8 ones: two Cyrillic letters take four
  // bytes in the source but two in the slot.
  if (static_cast<int64_t>(out.size()) > maxBytes) {
    message = "text of " + std::to_string(out.size()) +
              " bytes in code page 1251 is longer than its slot of " + std::to_string(maxBytes) +
              " bytes";
    return false;
  }
  return true;
}

// FByKey holds positions in FFields, and FId and FInfoByte point to its elements. Convert compares
// those pointers by address, so FFields must not change after construction.
TRecordConverter::TRecordConverter(const TTableDef& def, const orb::TObjType& type)
    : FDef(def), FFields(TableFields(def, type)), FRecordSize(type.RecordSize()) {
  for (size_t i = 0; i < FFields.size(); ++i) FByKey.emplace(Lower(FFields[i].Key), i);
  // Field searches FByKey, so these lookups have to follow the loop that fills it.
  if (def.HasId) FId = Field("ID");
  // In other tables FInfoByte stays null, and a field of that name is then treated like any other:
  // an object given for it is refused.
  if (def.Name == "dbCompany" && def.BookMember != nullptr) FInfoByte = Field("infoByte");
}

// Ignores the case of Latin letters; null when the table has no such field.
const TFieldInfo* TRecordConverter::Field(std::string_view name) const {
  auto it = FByKey.find(Lower(name));
  return it == FByKey.end() ? nullptr : &FFields[it->second];
}

// Accepts either the packed number or an object with x and y, and writes the four bytes at `at`
// only when the whole value is good.
bool TRecordConverter::Point(const json& value, uint8_t* at, const std::string& name,
                             const TReportFn& report) const {
  std::string message;
  if (value.is_number()) {
    int64_t packed = 0;
    if (!ReadInteger(value, packed, message,
                     RangeText(std::numeric_limits<int32_t>::min(), 0xFFFFFFFFll))) {
      report(name, message);
      return false;
    }
    // The field is a signed 32-bit one: both readings of the 32 bits are taken.
    if (packed < std::numeric_limits<int32_t>::min() || packed > 0xFFFFFFFFll) {
      report(name,
             "packed point " + std::to_string(packed) + " out of range -2147483648..4294967295");
      return false;
    }
    // Going through the unsigned type keeps the bit pattern, so -1 and 4294967295 both store
    // FFFFFFFF.
    PutI32(at, 0, static_cast<int32_t>(static_cast<uint32_t>(packed)));
    return true;
  }
  if (!value.is_object()) {
    report(name, std::string("expected a point {\"x\": X, \"y\": Y}, got ") + value.type_name());
    return false;
  }
  // A coordinate that is not named stays 0, so {"x": 5} means y = 0 and an empty object stores 0.
  int64_t xy[2] = {0, 0};
  bool seen[2] = {false, false};
  bool ok = true;
  for (const auto& [key, item] : value.items()) {
    const std::string lower = Lower(key);
    const int which = lower == "x" ? 0 : lower == "y" ? 1 : -1;
    const std::string itemName = name + "." + key;
    if (which < 0) {
      report(itemName, "unknown field");
      ok = false;
      continue;
    }
    // The keys "x" and "X" are different members in JSON but name the same coordinate here.
    if (seen[which]) {
      report(itemName, "field given twice");
      ok = false;
      continue;
    }
    seen[which] = true;
    if (!ReadInteger(item, xy[which], message, RangeText(0, 0xFFFF))) {
      report(itemName, message);
      ok = false;
    } else if (xy[which] < 0) {
      report(itemName, "coordinate " + std::to_string(xy[which]) + " is negative");
      ok = false;
    } else if (xy[which] > 0xFFFF) {
      report(itemName, "coordinate " + std::to_string(xy[which]) + " is 65536 or more");
      ok = false;
    }
  }
  if (!ok) return false;
  // x takes the low 16 bits and y the high 16: x = 3, y = 2 is stored as 2 * 65536 + 3 = 131075.
  PutI32(at, 0,
         static_cast<int32_t>(static_cast<uint32_t>(xy[0]) | (static_cast<uint32_t>(xy[1]) << 16)));
  return true;
}

// Converts a single value, be it a plain field, an array element or a member of a group, and
// reports under `name`. Nothing is written at `at` unless the value is accepted.
bool TRecordConverter::Value(const TFieldInfo& field, const json& value, uint8_t* at,
                             const std::string& name, const TReportFn& report) const {
  std::string message;
  // Has to precede the type tests, because none of the branches below accepts an object.
  if (field.PackedPoint) return Point(value, at, name, report);
  if (field.IsText()) {
    if (!value.is_string()) {
      report(name, std::string("expected a text, got ") + value.type_name());
      return false;
    }
    std::string text;
    if (!TextToCp1251(value.get_ref<const std::string&>(), field.MaxTextLength(), text, message)) {
      report(name, message);
      return false;
    }
    // The slot is a length byte followed by the text, with zeros after it. MaxTextLength must
    // therefore leave room for that byte and not exceed 255.
    std::memset(at, 0, static_cast<size_t>(field.Size));
    at[0] = static_cast<uint8_t>(text.size());
    if (!text.empty()) std::memcpy(at + 1, text.data(), text.size());
    return true;
  }
  if (field.Type == orb::ftQuad) {
    if (!value.is_number()) {
      report(name, std::string("expected a number, got ") + value.type_name());
      return false;
    }
    // Integers are accepted too, but beyond 2^53 they may be rounded to the nearest double.
    PutF64(at, 0, value.get<double>());
    return true;
  }
  int64_t low = 0, high = 0, v = 0;
  if (!IntegerRange(field.Type, low, high)) {
    report(name, "field of an unsupported type");
    return false;
  }
  if (!ReadInteger(value, v, message, RangeText(low, high))) {
    report(name, message);
    return false;
  }
  // ReadInteger only ensures that the value fits 64 bits; the field's own range is enforced here,
  // so 256 for a byte field stops at this point.
  if (v < low || v > high) {
    report(name, "value " + std::to_string(v) + " out of range " + RangeText(low, high));
    return false;
  }
  PutInteger(at, field.Type, v);
  return true;
}

// Collects named bits without touching the record: InfoMask tells which bits were named, InfoBits
// which of them are true. For {"advert": true, "branches": false} the mask is 0x82 and the bits
// are 0x02, so a bit given as false can be told from one left out.
bool TRecordConverter::InfoObject(const json& value, TConverted& out,
                                  const TReportFn& report) const {
  bool ok = true;
  for (const auto& [key, item] : value.items()) {
    const std::string name = "infoByte." + key;
    int bit = -1;
    for (int b = 0; b < 8; ++b)
      if (SameName(kInfoBitNames[b], key)) bit = b;
    if (bit < 0) {
      report(name, "unknown bit name");
      ok = false;
      continue;
    }
    if (!item.is_boolean()) {
      report(name, std::string("expected true or false, got ") + item.type_name());
      ok = false;
      continue;
    }
    const auto mask = static_cast<uint8_t>(1u << bit);
    if (out.InfoMask & mask) {
      report(name, "field given twice");
      ok = false;
      continue;
    }
    out.InfoMask |= mask;
    if (item.get<bool>()) out.InfoBits |= mask;
  }
  return ok;
}

// `record` must have room for FRecordSize bytes. Fields that are not given stay zero, and
// out.Given notes the ones that later steps must know were given. The result is true only when
// nothing was reported.
bool TRecordConverter::Convert(const json& value, uint8_t* record, TConverted& out,
                               const TReportFn& report) const {
  out = TConverted{};
  std::memset(record, 0, static_cast<size_t>(FRecordSize));
  if (!value.is_object()) {
    report("-", std::string("expected a JSON object, got ") + value.type_name());
    return false;
  }
  bool ok = true;
  std::vector<bool> seen(FFields.size(), false);
  bool recNoSeen = false;
  bool idFailed = false;
  // The library's object iterates in key order, not in the order written, so "ID" comes before
  // "_nRec". Checks that involve both must wait until the loop ends.
  for (const auto& [key, item] : value.items()) {
    if (SameName(key, "_nRec")) {
      if (recNoSeen) {
        report(key, "field given twice");
        ok = false;
        continue;
      }
      // Set before the number is checked, so that a bad number is not reported a second time as
      // missing.
      recNoSeen = true;
      std::string message;
      int64_t n = 0;
      if (!ReadInteger(item, n, message, RangeText(1, kMaxRecordNumber))) {
        report("_nRec", message);
        ok = false;
      } else if (n < 1 || n > kMaxRecordNumber) {
        report("_nRec", "record number " + std::to_string(n) + " out of range " +
                            RangeText(1, kMaxRecordNumber));
        ok = false;
      } else {
        out.RecNo = n;
        out.RecNoValid = true;
      }
      continue;
    }
    auto it = FByKey.find(Lower(key));
    if (it == FByKey.end()) {
      report(key, "unknown field");
      ok = false;
      continue;
    }
    const TFieldInfo& field = FFields[it->second];
    if (seen[it->second]) {
      report(field.Name, "field given twice");
      ok = false;
      continue;
    }
    seen[it->second] = true;
    // A null counts as seen but not as given: the field stays zero, and a derived field may still
    // be computed.
    if (item.is_null()) continue;
    if (&field == FInfoByte && item.is_object()) {
      // An object names single bits only, so kGivenInfoByte is not set for it; a plain number
      // falls through and sets the flag for the whole byte. The call stands before `&& ok` so that
      // it still runs, and reports, after an earlier error.
      ok = InfoObject(item, out, report) && ok;
      continue;
    }
    if (SameName(field.Key, "howChilds")) out.Given |= kGivenHowChilds;
    if (SameName(field.Key, "orderByAddr")) out.Given |= kGivenOrderByAddr;
    if (&field == FInfoByte) out.Given |= kGivenInfoByte;
    if (&field == FId) out.Given |= kGivenId;

    uint8_t* base = record + field.Offset;
    if (!field.IsArray()) {
      if (field.Type == orb::ftGroup) {
        report(field.Name, "group of one element is not supported");
        ok = false;
        continue;
      }
      const bool stored = Value(field, item, base, field.Name, report);
      // Remembered so that the identifier rules below do not add a second message about the same
      // ID.
      if (!stored && &field == FId) idFailed = true;
      ok = stored && ok;
      continue;
    }
    if (!item.is_array()) {
      report(field.Name, std::string("expected an array, got ") + item.type_name());
      ok = false;
      continue;
    }
    if (item.size() > static_cast<size_t>(field.Count)) {
      report(field.Name,
             std::to_string(item.size()) + " elements, at most " + std::to_string(field.Count));
      ok = false;
      continue;
    }
    // An array keeps its element count in the byte just before its first element, which is where
    // field.Offset points. [1,2,1] stores 3 there; an empty array stores 0.
    base[-1] = static_cast<uint8_t>(item.size());
    for (size_t e = 0; e < item.size(); ++e) {
      uint8_t* element = base + e * static_cast<size_t>(field.Size);
      const std::string elementName = Element(field.Name, e);
      if (field.Type != orb::ftGroup) {
        // A null element ends up here and is refused by Value, unlike a null field or group
        // member, which is skipped.
        ok = Value(field, item[e], element, elementName, report) && ok;
        continue;
      }
      const json& object = item[e];
      if (!object.is_object()) {
        report(elementName, std::string("expected an object, got ") + object.type_name());
        ok = false;
        continue;
      }
      std::vector<bool> subSeen(field.Subs.size(), false);
      for (const auto& [subKey, subItem] : object.items()) {
        size_t s = 0;
        while (s < field.Subs.size() && !SameName(field.Subs[s].Key, subKey)) ++s;
        if (s == field.Subs.size()) {
          report(elementName + "." + subKey, "unknown field");
          ok = false;
          continue;
        }
        const TFieldInfo& sub = field.Subs[s];
        const std::string subName = elementName + "." + sub.Key;
        if (subSeen[s]) {
          report(subName, "field given twice");
          ok = false;
          continue;
        }
        subSeen[s] = true;
        if (subItem.is_null()) continue;
        // Offsets of group members count from the start of their element, not of the record.
        ok = Value(sub, subItem, element + sub.Offset, subName, report) && ok;
      }
    }
  }

  if (!recNoSeen) {
    report("_nRec", "missing record number");
    ok = false;
  }
  // Identifier rules.
  if (FId == nullptr || idFailed) {
    // No ID, or its own problem is already reported.
  } else if (FDef.Dictionary && out.RecNoValid) {
    // In a dictionary table the ID equals the record number: a given one must match it, and one
    // left out or null is filled in.
    uint8_t* at = record + FId->Offset;
    if (out.Given & kGivenId) {
      const int64_t id = GetInteger(at, FId->Type);
      if (id != out.RecNo) {
        report(FId->Name, "ID " + std::to_string(id) + " differs from the record number " +
                              std::to_string(out.RecNo));
        ok = false;
      }
    } else {
      // If the ID field is not of an integer type, high stays 0 and any record number is reported
      // instead of written. For a byte field the limit is 255, so record 300 is refused.
      int64_t low = 0, high = 0;
      IntegerRange(FId->Type, low, high);
      if (out.RecNo > high) {
        report("_nRec", "record number " + std::to_string(out.RecNo) +
                            " does not fit the ID field (at most " + std::to_string(high) + ")");
        ok = false;
      } else {
        PutInteger(at, FId->Type, out.RecNo);
      }
    }
  } else if (!FDef.Dictionary) {
    // Outside dictionaries the ID cannot be worked out from the record number, so it must be
    // given; a null counts as missing.
    if (!(out.Given & kGivenId)) {
      report(FId->Name, "missing ID");
      ok = false;
    } else if (GetInteger(record + FId->Offset, FId->Type) <= 0) {
      report(FId->Name, "ID must be positive");
      ok = false;
    }
  }
  return ok;
}

}  // namespace zor::source
