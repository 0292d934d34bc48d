/*
 * Turns a flat list of field declarations into a record layout and converts records between that
 * fixed layout and a shorter packed form. The TObjType constructor checks the list and computes
 * offsets and sizes; UnpackRecord and PackRecord then walk the resulting fields in the same order,
 * so both sides agree on the packed bytes without any tags. Packed strings take only their used
 * length and arrays only their used elements. Reads and writes of packed data go through TReader
 * and TWriter, which raise an error naming the field when the data or the buffer runs out.
 */
#include "engine/tables/record_type.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>

#include "engine/storage/orb_error.h"

namespace orb {

namespace {

// Entries past this number are not walked.
constexpr int32_t kMaxEntry = 254;

// Defined keeps a known type of size 0 apart from an unknown code. Strings and groups have size 0
// here because their size comes from the declaration.
struct TTypeTable {
  TFieldTypeInfo Info[256];
  bool Defined[256];

  TTypeTable() : Info{}, Defined{} {
    Set(ftEnd, 0);
    Set(ftByte, 1);
    Set(ftWord, 2);
    Set(ftLong, 4);
    Set(ftShortStr, 0);
    Set(ftZString, 0);
    Set(ftQuad, 8);
    Set(ftGroup, 0);
  }
  void Set(uint8_t code, int32_t size) {
    Info[code].Size = size;
    Defined[code] = true;
  }
};

const TTypeTable& Types() {
  static const TTypeTable table;
  return table;
}

// The largest record size laid out so far in the process; it only grows.
std::atomic<int32_t> gMaxRecordSize{0};

void RaiseMaxRecordSize(int32_t size) {
  int32_t current = gMaxRecordSize.load();
  // A failed exchange reloads current, so the loop ends as soon as another thread has stored a
  // size at least as large.
  while (current < size && !gMaxRecordSize.compare_exchange_weak(current, size)) {
  }
}

bool IsString(uint8_t type) {
  return type == ftShortStr || type == ftZString;
}

// Types whose size comes from the type table; a Size given in the declaration is overwritten.
bool IsPlainType(uint8_t type) {
  return type == ftByte || type == ftWord || type == ftLong || type == ftQuad;
}

// Only A to Z are folded; other bytes must match exactly, whatever the locale.
uint8_t AsciiLower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

// Remembers non-zero ids; raises `message` + id + " used more then one time"
// on a repeat.
void CheckUnique(std::bitset<256>& seen, uint8_t id, const char* message) {
  if (id == 0) return;
  if (seen[id]) OrbError(message + std::to_string(id) + " used more then one time");
  seen[id] = true;
}

// Reads packed values within [pos, end).
struct TReader {
  const uint8_t* Data;
  int32_t Pos;
  int32_t Length;

  const uint8_t* Take(const TFieldDecl& field, int32_t n) {
    // Pos never passes Length, so the subtraction cannot go negative. With Pos 10 and Length 12,
    // asking for 3 raises because only 2 are left, and Pos stays unmoved.
    if (n > Length - Pos) {
      OrbErrorFmt("Error loading field \"%s\": record data too short", FieldName(field).c_str());
    }
    // The result points into the packed data, so it is valid only as long as that buffer.
    const uint8_t* p = Data + Pos;
    Pos += n;
    return p;
  }
};

// Writes packed values within [0, capacity).
struct TWriter {
  uint8_t* Data;
  int32_t Pos;
  int32_t Capacity;

  uint8_t* Reserve(const TFieldDecl& field, int32_t n) {
    if (n > Capacity - Pos) {
      OrbErrorFmt("Error storing field \"%s\": packed record longer than buffer (%d)",
                  FieldName(field).c_str(), Capacity);
    }
    uint8_t* p = Data + Pos;
    Pos += n;
    return p;
  }
};

// Unpacks one value of `field` into `slot` (the field's slot in the record).
void UnpackValue(const TFieldDecl& field, TReader& in, uint8_t* slot) {
  switch (field.FieldType) {
    case ftShortStr: {
      uint8_t len = *in.Take(field, 1);
      // The length byte uses up one byte of the slot: a slot of 5 holds at most 4 characters.
      if (len > field.Size - 1) {
        OrbErrorFmt("Error loading field \"%s\": string length (%d) does not fit slot (%d)",
                    FieldName(field).c_str(), len, field.Size);
      }
      slot[0] = len;
      const uint8_t* chars = in.Take(field, len);
      if (len > 0) std::memcpy(slot + 1, chars, len);
      break;
    }
    case ftZString: {
      const uint8_t* p = in.Take(field, 2);
      // The length is stored low byte first whatever the host's byte order: 0x2C 0x01 gives 300.
      int32_t len = p[0] | (p[1] << 8);
      if (len > field.Size - 1) {
        OrbErrorFmt("Error loading field \"%s\": string length (%d) does not fit slot (%d)",
                    FieldName(field).c_str(), len, field.Size);
      }
      const uint8_t* chars = in.Take(field, len);
      if (len > 0) std::memcpy(slot, chars, static_cast<size_t>(len));
      // The check above leaves room for this terminator. Slot bytes after it keep their old
      // contents.
      slot[len] = 0;
      break;
    }
    default:
      std::memcpy(slot, in.Take(field, field.Size), field.Size);
      break;
  }
}

// Packs one value of `field` from `slot`.
void PackValue(const TFieldDecl& field, TWriter& out, const uint8_t* slot) {
  switch (field.FieldType) {
    case ftShortStr: {
      uint8_t len = slot[0];
      if (len > field.Size - 1) {
        OrbErrorFmt("Error storing field \"%s\": string length (%d) does not fit slot (%d)",
                    FieldName(field).c_str(), len, field.Size);
      }
      std::memcpy(out.Reserve(field, len + 1), slot, len + 1u);
      break;
    }
    case ftZString: {
      // The search stops at the end of the slot, so a string without a terminator is reported and
      // not read into the next field.
      const void* zero = std::memchr(slot, 0, field.Size);
      if (zero == nullptr) {
        OrbErrorFmt("Error storing field \"%s\": string not terminated within slot (%d)",
                    FieldName(field).c_str(), field.Size);
      }
      int32_t len = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - slot);
      // The terminator is not packed: "abc" becomes 3, 0, 'a', 'b', 'c', five bytes whatever the
      // slot size.
      uint8_t* p = out.Reserve(field, 2 + len);
      p[0] = static_cast<uint8_t>(len);
      p[1] = static_cast<uint8_t>(len >> 8);
      std::memcpy(p + 2, slot, static_cast<size_t>(len));
      break;
    }
    default:
      std::memcpy(out.Reserve(field, field.Size), slot, field.Size);
      break;
  }
}

}  // namespace

TFieldDecl FieldDecl(uint8_t type, const char* name, uint8_t indexId, uint8_t arrayCount,
                     uint16_t size, uint8_t subCount, uint8_t fieldId) {
  TFieldDecl d{};
  d.FieldType = type;
  // Longer names are cut to 20 characters. Name[0] holds the length, and there is no terminator.
  size_t len = std::min<size_t>(std::strlen(name), 20);
  d.Name[0] = static_cast<uint8_t>(len);
  std::memcpy(d.Name + 1, name, len);
  d.FieldID = fieldId;
  d.IndexID = indexId;
  d.SubCount = subCount;
  d.ArrayCount = arrayCount;
  d.Size = size;
  return d;
}

std::string FieldName(const TFieldDecl& field) {
  // Caps a length byte above 20, which would otherwise read past the name.
  size_t len = std::min<size_t>(field.Name[0], 20);
  return std::string(reinterpret_cast<const char*>(field.Name + 1), len);
}

const TFieldTypeInfo* FieldTypeInfo(uint8_t code) {
  const TTypeTable& t = Types();
  return t.Defined[code] ? &t.Info[code] : nullptr;
}

int32_t MaxRecordSize() {
  return gMaxRecordSize.load();
}

// Offsets follow from a running position. For a byte, an array of 3 longs and the end entry, the
// byte lies at 0, the array's count byte at 1, its elements at 2 to 13, and the end entry gets
// offset 14, which is the record size.
TObjType::TObjType(const TFieldDecl* declaration, int32_t expectedSize) {
  std::bitset<256> fieldIds;
  std::bitset<256> indexIds;
  std::vector<TFieldDecl> fields;
  int64_t pos = 0;
  for (int32_t k = 1;; ++k) {
    // Also stops the walk when the list has no end entry.
    if (k > kMaxEntry) OrbError("TOO MATCH FIELDS");
    // Fields are reached by index and not by reference, since adding a group's subfields can
    // reallocate the vector.
    const size_t at = fields.size();
    fields.push_back(declaration[k - 1]);
    CheckUnique(fieldIds, fields[at].FieldID, "Field ID ");
    if (fields[at].ArrayCount == 0) fields[at].ArrayCount = 1;
    const uint8_t type = fields[at].FieldType;
    if (type != ftGroup && fields[at].IndexID != 0) {
      CheckUnique(indexIds, fields[at].IndexID, "Field with IndexID ");
    }
    int64_t slot = 0;
    if (type == ftEnd) {
      fields[at].Offset = static_cast<int32_t>(pos);
      break;
    } else if (IsString(type)) {
      if (fields[at].Size == 0) OrbError("CHAR FIELD SIZE = 0");
      // ArrayCount plays no part for strings, here or in packing: a string field has one slot.
      slot = fields[at].Size;
    } else if (type == ftGroup) {
      const int32_t subCount = fields[at].SubCount;
      // Tested before the subfields are read. A group at entry 250 with 5 subfields would reach
      // 255 and is refused.
      if (k + subCount > kMaxEntry) OrbError("RECORD TOO BIG");
      int64_t inner = 0;
      for (int32_t s = 1; s <= subCount; ++s) {
        TFieldDecl sub = declaration[k - 1 + s];
        // The group's entry number counted from 1, so its index in FFields is Parent - 1.
        sub.Parent = static_cast<uint8_t>(k);
        if (sub.ArrayCount == 0) sub.ArrayCount = 1;
        CheckUnique(fieldIds, sub.FieldID, "Field ID ");
        int64_t subSlot = 0;
        if (sub.FieldType == ftEnd) {
          OrbError("RECORD WITHOUT END");
        } else if (sub.FieldType == ftGroup) {
          OrbError("RECORD IN RECORD !!!");
        } else if (IsString(sub.FieldType)) {
          // A string slot must hold at least its length or terminator byte.
          if (sub.Size == 0) OrbError("CHAR FIELD SIZE = 0");
          subSlot = sub.Size;
        } else if (IsPlainType(sub.FieldType)) {
          sub.Size = static_cast<uint16_t>(Types().Info[sub.FieldType].Size);
          subSlot = int64_t{sub.Size} * sub.ArrayCount;
        } else {
          OrbError("TYPE NOT DEFINED");
        }
        // Counted from the start of a group element, not of the record; the element's own position
        // must be added.
        sub.Offset = static_cast<int32_t>(inner);
        inner += subSlot;
        fields.push_back(sub);
      }
      // The element size is stored in 16 bits.
      if (inner > UINT16_MAX) OrbError("RECORD TOO BIG");
      // Size of one element: a word and a long give 6, so 10 elements take 60 bytes plus the count
      // byte.
      fields[at].Size = static_cast<uint16_t>(inner);
      slot = inner * fields[at].ArrayCount;
      // Makes room for the count byte, which then lies just before the field's Offset.
      if (fields[at].ArrayCount > 1) pos += 1;
      // The subfields are already laid out; the loop's own increment moves on to the entry after
      // them.
      k += subCount;
    } else if (IsPlainType(type)) {
      fields[at].Size = static_cast<uint16_t>(Types().Info[type].Size);
      slot = int64_t{fields[at].Size} * fields[at].ArrayCount;
      if (fields[at].ArrayCount > 1) pos += 1;
    } else {
      OrbError("TYPE NOT DEFINED");
    }
    fields[at].Offset = static_cast<int32_t>(pos);
    pos += slot;
    // Offsets are signed 32-bit.
    if (pos > INT32_MAX) OrbError("RECORD TOO BIG");
  }
  FFields = std::move(fields);
  // The last field is the end entry, whose offset is the total size.
  FRecordSize = FFields.back().Offset;
  RaiseMaxRecordSize(FRecordSize);
  // An expected size of 0 or less turns the check off.
  if (expectedSize > 0 && expectedSize != FRecordSize) {
    OrbErrorFmt("TYPE SIZE INVALID: %d, but not %d", FRecordSize, expectedSize);
  }
}

const TFieldDecl* TObjType::FindField(const std::string& name) const {
  // Leaves out the end entry but covers groups and their subfields, in declaration order; the
  // first match wins. The pointer returned points into FFields.
  for (size_t i = 0; i + 1 < FFields.size(); ++i) {
    const TFieldDecl& f = FFields[i];
    std::string own = FieldName(f);
    if (own.size() != name.size()) continue;
    bool same = true;
    for (size_t c = 0; c < own.size() && same; ++c) {
      same = AsciiLower(static_cast<uint8_t>(own[c])) == AsciiLower(static_cast<uint8_t>(name[c]));
    }
    if (same) return &f;
  }
  return nullptr;
}

int32_t TObjType::UnpackRecord(const uint8_t* packed, int32_t length, uint8_t* record,
                               void* argument, TFieldVisitor visitor) const {
  // A negative length counts as 0, so the first read of a byte raises.
  TReader in{packed, 0, std::max(length, 0)};
  for (size_t k = 0; FFields[k].FieldType != ftEnd; ++k) {
    const TFieldDecl& f = FFields[k];
    int32_t n = 1;
    if (!IsString(f.FieldType) && f.ArrayCount > 1) {
      // Just n elements follow in the packed data; the slots of the rest keep what the record held
      // before. A count of 0 is valid and leaves only this byte.
      n = *in.Take(f, 1);
      if (n > f.ArrayCount) {
        OrbErrorFmt("Error loading field \"%s\": array count (%d) more than declared (%d)",
                    FieldName(f).c_str(), n, f.ArrayCount);
      }
      record[f.Offset - 1] = static_cast<uint8_t>(n);
    }
    for (int32_t i = 1; i <= n; ++i) {
      // i counts from 1: with Offset 2 and Size 4, element 3 starts at 10.
      uint8_t* element = record + f.Offset + (i - 1) * f.Size;
      if (f.FieldType == ftGroup) {
        for (size_t s = 1; s <= f.SubCount; ++s) {
          const TFieldDecl& sub = FFields[k + s];
          uint8_t* value = element + sub.Offset;
          UnpackValue(sub, in, value);
          // Called after the value has been unpacked, so the visitor sees the final slot.
          if (visitor != nullptr) visitor(sub, i, value, argument);
        }
      } else {
        UnpackValue(f, in, element);
        if (visitor != nullptr) visitor(f, i, element, argument);
      }
    }
    // Steps over the subfields, which were handled with their group.
    if (f.FieldType == ftGroup) k += f.SubCount;
  }
  // The number of bytes used; data left over after the last field raises no error.
  return in.Pos;
}

int32_t TObjType::PackRecord(uint8_t* packed, int32_t capacity, const uint8_t* record,
                             void* argument, TFieldVisitor visitor) const {
  TWriter out{packed, 0, std::max(capacity, 0)};
  for (size_t k = 0; FFields[k].FieldType != ftEnd; ++k) {
    const TFieldDecl& f = FFields[k];
    int32_t n = 1;
    if (!IsString(f.FieldType) && f.ArrayCount > 1) {
      // The count is taken from the record and checked before elements are read, as a larger one
      // would run past the field. An array of longs with a count of 2 packs into 1 + 8 = 9 bytes.
      n = record[f.Offset - 1];
      if (n > f.ArrayCount) {
        OrbErrorFmt("Error storing field \"%s\": array count (%d) more than declared (%d)",
                    FieldName(f).c_str(), n, f.ArrayCount);
      }
      *out.Reserve(f, 1) = static_cast<uint8_t>(n);
    }
    for (int32_t i = 1; i <= n; ++i) {
      const uint8_t* element = record + f.Offset + (i - 1) * f.Size;
      if (f.FieldType == ftGroup) {
        for (size_t s = 1; s <= f.SubCount; ++s) {
          const TFieldDecl& sub = FFields[k + s];
          const uint8_t* value = element + sub.Offset;
          PackValue(sub, out, value);
          if (visitor != nullptr) visitor(sub, i, value, argument);
        }
      } else {
        PackValue(f, out, element);
        if (visitor != nullptr) visitor(f, i, element, argument);
      }
    }
    if (f.FieldType == ftGroup) k += f.SubCount;
  }
  // The packed length, which can be less than capacity.
  return out.Pos;
}

}  // namespace orb
