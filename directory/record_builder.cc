/*
 * Builds one table record in memory from field names and values, then hands it to the table. Set,
 * Text and Real first check that the field's type suits the value, then ask Slot for the address,
 * and write there. Slot turns a name and an element number into a buffer position and keeps the
 * array's count byte up to date. All refusals go through Refuse and come before the first write of
 * a call, so a refused call leaves the buffer as it was.
 */
#include "directory/record_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/tables/record_type.h"

namespace zor {

namespace {

// Does not return, so callers may use a looked-up declaration right after their null check.
[[noreturn]] void Refuse(std::string_view field, const std::string& why) {
  throw std::invalid_argument(std::string(field) + ": " + why);
}

bool IsString(uint8_t type) {
  return type == orb::ftShortStr || type == orb::ftZString;
}

// Shifting makes the result independent of the machine's byte order: 513 in two bytes becomes 1,
// 2. Negative values arrive in two's complement, and their low bytes are kept.
void PutLittleEndian(uint8_t* at, uint64_t value, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The table is held by reference and must outlive the builder. The buffer gets its full size here
// and is not resized later, so a pointer from Data() stays good through Store and Clear.
TRecordBuilder::TRecordBuilder(orb::TAbstractBase& table) : FTable(table) {
  if (table.RecordType() == nullptr) throw std::invalid_argument("table without a record type");
  FRecord.assign(static_cast<size_t>(table.RecordSize()), 0);
}

uint8_t* TRecordBuilder::Slot(std::string_view field, int32_t element,
                              const orb::TFieldDecl*& decl) {
  const orb::TObjType& type = *FTable.RecordType();
  decl = type.FindField(std::string(field));
  if (decl == nullptr) Refuse(field, "no such field");
  if (decl->FieldType == orb::ftGroup) Refuse(field, "a group has no value of its own");

  // The entry that holds the elements: the group of a sub-field, else the
  // field itself. Strings are never arrays.
  const orb::TFieldDecl* holder = decl;
  // Offset of the sub-field inside its group; it stays 0 for a field without a group. Parent
  // counts from 1, with 0 for none.
  int32_t inner = 0;
  if (decl->Parent != 0) {
    holder = &type.Fields()[decl->Parent - 1];
    inner = decl->Offset;
  }
  const int32_t count = IsString(holder->FieldType) ? 1 : holder->ArrayCount;
  if (element < 1 || element > count) {
    Refuse(field, "element " + std::to_string(element) + " outside 1.." + std::to_string(count));
  }
  // For a group at offset 100 with elements of 10 bytes, a sub-field at 4 in element 3 lies at 100
  // + 2 * 10 + 4 = 124. The 64-bit arithmetic keeps the product from overflowing before the bounds
  // check.
  const int64_t offset = int64_t{holder->Offset} + int64_t{element - 1} * holder->Size + inner;
  if (offset < 0 || offset + decl->Size > static_cast<int64_t>(FRecord.size())) {
    Refuse(field, "outside the record buffer");
  }
  if (count > 1) {
    uint8_t& present = FRecord[static_cast<size_t>(holder->Offset - 1)];
    // The count is only ever raised: setting element 3 and then element 1 leaves it at 3.
    if (present < element) present = static_cast<uint8_t>(element);
  }
  return FRecord.data() + offset;
}

TRecordBuilder& TRecordBuilder::Set(std::string_view field, int64_t value, int32_t element) {
  const orb::TFieldDecl* decl = FTable.RecordType()->FindField(std::string(field));
  if (decl == nullptr) Refuse(field, "no such field");
  // Byte and word fields keep this lower bound of 0, so negative values are refused for them.
  int64_t low = 0;
  int64_t high = 0;
  int32_t bytes = 0;
  switch (decl->FieldType) {
    case orb::ftByte:
      high = std::numeric_limits<uint8_t>::max();
      bytes = 1;
      break;
    case orb::ftWord:
      high = std::numeric_limits<uint16_t>::max();
      bytes = 2;
      break;
    case orb::ftLong:
      // Signed values and unsigned ones (packed points) both fit 32 bits.
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<uint32_t>::max();
      bytes = 4;
      break;
    case orb::ftQuad:
      low = std::numeric_limits<int64_t>::min();
      high = std::numeric_limits<int64_t>::max();
      bytes = 8;
      break;
    default:
      Refuse(field, "not an integer field");
  }
  // Must come before Slot, which may raise the array count; otherwise a refused value would still
  // change the record.
  if (value < low || value > high) {
    Refuse(field, "value " + std::to_string(value) + " does not fit the field");
  }
  PutLittleEndian(Slot(field, element, decl), static_cast<uint64_t>(value), bytes);
  return *this;
}

TRecordBuilder& TRecordBuilder::Text(std::string_view field, std::string_view cp1251,
                                     int32_t element) {
  const orb::TFieldDecl* decl = FTable.RecordType()->FindField(std::string(field));
  if (decl == nullptr) Refuse(field, "no such field");
  if (!IsString(decl->FieldType)) Refuse(field, "not a text field");
  uint8_t* slot = Slot(field, element, decl);
  // One byte of the slot goes to the length prefix or to the closing zero, so a 21-byte slot holds
  // 20 characters.
  const size_t room = static_cast<size_t>(decl->Size) - 1;
  const size_t length = std::min(cp1251.size(), room);
  // Clears the whole slot first, so a shorter text leaves nothing of a longer one behind it, and a
  // zero-terminated text gets its end.
  std::memset(slot, 0, decl->Size);
  if (decl->FieldType == orb::ftShortStr) slot[0] = static_cast<uint8_t>(length);
  // An empty view may have no data pointer at all.
  if (length > 0) {
    // A zero-terminated text ends at its first zero byte anyway.
    std::memcpy(decl->FieldType == orb::ftShortStr ? slot + 1 : slot, cp1251.data(), length);
  }
  return *this;
}

TRecordBuilder& TRecordBuilder::Real(std::string_view field, double value, int32_t element) {
  const orb::TFieldDecl* decl = FTable.RecordType()->FindField(std::string(field));
  if (decl == nullptr) Refuse(field, "no such field");
  // Reals share the 8-byte type with integers, so the declaration cannot tell them apart; the
  // caller chooses between Real and Set.
  if (decl->FieldType != orb::ftQuad) Refuse(field, "not a real field");
  std::memcpy(Slot(field, element, decl), &value, sizeof value);
  return *this;
}

void TRecordBuilder::Store(int32_t nRec) {
  FTable.StoreRecord(nRec, FRecord.data());
  // Reached only when StoreRecord returns, so the filled record is still in the buffer if it
  // throws.
  Clear();
}

void TRecordBuilder::Clear() {
  std::fill(FRecord.begin(), FRecord.end(), 0);
}

}  // namespace zor
