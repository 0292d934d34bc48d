/*
 * Turns one raw record buffer into an ordered JSON object by walking the reflected field list.
 * RecordToJson hands each field to FieldValue, which checks that it lies in the buffer, reads the
 * count byte of an array, and passes the elements to Value or, for groups, to GroupElement, which
 * calls Value again for the sub-fields. The buffer, its size and the optional note list travel
 * together in one context. A bad layout or a value with no JSON form leaves by exception, so the
 * caller gets a whole object or none.
 */
#include "tools/source/record_to_json.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "directory/record_view.h"
#include "platform/cp1251.h"

namespace zor::source {

namespace {

using Json = nlohmann::ordered_json;

// The byte of code page 1251 that has no character.
constexpr char kUnassigned = '\x98';

struct TContext {
  const uint8_t* Record;
  int32_t RecordSize;
  std::vector<TJsonNote>* Notes;
};

// Element numbers start at 1, so element 3 of PhFax with the sub-field key numberadd gives
// "PhFax[3].numberadd". The sub-field's Key is used because its Name already carries the group
// prefix.
std::string ElementName(const TFieldInfo& field, int32_t element, const TFieldInfo* sub) {
  // Appended piece by piece: GCC 12 misreads "." + string as an overlapping copy.
  std::string name = field.Name;
  if (field.IsArray()) {
    name += '[';
    name += std::to_string(element);
    name += ']';
  }
  if (sub != nullptr) {
    name += '.';
    name += sub->Key;
  }
  return name;
}

// The sum is taken in 64 bits, so a large offset plus size cannot wrap round and pass. Ending
// exactly at RecordSize is allowed.
void CheckInside(const TContext& c, int64_t offset, int64_t size, const std::string& name) {
  if (offset < 0 || size < 0 || offset + size > c.RecordSize)
    throw std::invalid_argument(name + ": outside the record buffer");
}

Json TextValue(const TContext& c, const TFieldInfo& field, const uint8_t* at,
               const std::string& name) {
  std::string_view text;
  // Byte 0 holds the length. It is clipped to the slot: with Size 21, a length byte of 200 still
  // reads 20 bytes.
  if (field.Type == orb::ftShortStr) {
    const int32_t length = std::min<int32_t>(at[0], field.MaxTextLength());
    text = std::string_view(reinterpret_cast<const char*>(at + 1), static_cast<size_t>(length));
  } else {
    const auto* begin = reinterpret_cast<const char*>(at);
    const size_t room = static_cast<size_t>(field.MaxTextLength());
    text = std::string_view(begin, strnlen(begin, room));
  }
  if (c.Notes != nullptr && text.find(kUnassigned) != std::string_view::npos)
    c.Notes->push_back({name, "byte 0x98 has no character; written as U+FFFD"});
  return Cp1251ToUtf8(text);
}

// A packed map point: 0 for none, else {"x": X, "y": Y}.
Json PointValue(const uint8_t* at) {
  // Unsigned, so that the shift below gives y as 0 to 65535: 0x00020001 becomes x 1, y 2.
  const auto packed = static_cast<uint32_t>(GetI32(at, 0));
  if (packed == 0) return 0;
  Json point = Json::object();
  point["x"] = packed & 0xFFFF;
  point["y"] = packed >> 16;
  return point;
}

// One value of a plain field or sub-field at `at`.
Json Value(const TContext& c, const TFieldInfo& field, const uint8_t* at, const std::string& name) {
  if (field.PackedPoint && field.Type == orb::ftLong) return PointValue(at);
  switch (field.Type) {
    case orb::ftByte:
      return GetU8(at, 0);
    case orb::ftWord:
      return GetU16(at, 0);
    case orb::ftLong:
      return GetI32(at, 0);
    case orb::ftQuad: {
      const double value = GetF64(at, 0);
      if (!std::isfinite(value)) throw std::runtime_error(name + ": not a finite number");
      return value;
    }
    case orb::ftShortStr:
    case orb::ftZString:
      return TextValue(c, field, at, name);
    default:
      throw std::invalid_argument(name + ": field type " + std::to_string(field.Type) +
                                  " has no source form");
  }
}

Json GroupElement(const TContext& c, const TFieldInfo& group, int32_t element,
                  const uint8_t* base) {
  Json object = Json::object();
  for (const TFieldInfo& sub : group.Subs) {
    const std::string name = ElementName(group, element, &sub);
    const int64_t size = sub.IsText() ? sub.Size : int64_t{sub.Size} * sub.Count;
    // The sub-field offset counts from its element, so the element's own distance from the record
    // start is added before the check.
    CheckInside(c, (base - c.Record) + int64_t{sub.Offset}, size, name);
    object[sub.Key] = Value(c, sub, base + sub.Offset, name);
  }
  return object;
}

Json FieldValue(const TContext& c, const TFieldInfo& field) {
  // The check covers all declared slots, so a buffer too short for the full array is refused even
  // when few elements are present.
  const int32_t slots = field.IsArray() ? field.Count : 1;
  CheckInside(c, field.Offset, int64_t{field.Size} * slots, field.Name);
  const uint8_t* first = c.Record + field.Offset;
  const bool group = field.Type == orb::ftGroup;
  if (!field.IsArray()) {
    return group ? GroupElement(c, field, 1, first) : Value(c, field, first, field.Name);
  }
  // The count byte sits just before the first element; an array at offset 0 would have it outside
  // the buffer.
  CheckInside(c, int64_t{field.Offset} - 1, 1, field.Name);
  const int32_t present = std::min<int32_t>(first[-1], field.Count);
  Json elements = Json::array();
  for (int32_t i = 0; i < present; ++i) {
    const uint8_t* at = first + static_cast<ptrdiff_t>(i) * field.Size;
    elements.push_back(group ? GroupElement(c, field, i + 1, at)
                             : Value(c, field, at, ElementName(field, i + 1, nullptr)));
  }
  return elements;
}

}  // namespace

nlohmann::ordered_json RecordToJson(const std::vector<TFieldInfo>& fields, const uint8_t* record,
                                    int32_t recordSize, int32_t nRec,
                                    std::vector<TJsonNote>* notes) {
  const TContext c{record, recordSize, notes};
  Json object = Json::object();
  object["_nRec"] = nRec;
  for (const TFieldInfo& field : fields) object[field.Key] = FieldValue(c, field);
  return object;
}

}  // namespace zor::source
