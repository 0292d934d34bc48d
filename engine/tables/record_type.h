// Field declarations and compiled record types: the fixed in-memory layout of
// a record and its packed, positional stored form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orb {

// Field type codes; every other code is undefined.
enum : uint8_t {
  ftEnd = 0,
  ftByte = 1,
  ftWord = 2,
  ftLong = 3,
  ftShortStr = 6,
  ftZString = 7,
  ftQuad = 8,
  ftGroup = 25,
};

// One 34-byte declaration entry. Size (non-string types), Offset and Parent
// are filled by compilation.
#pragma pack(push, 1)
struct TFieldDecl {
  uint8_t FieldType;
  uint8_t Name[21];  // length byte and up to 20 characters
  uint8_t FieldID;
  uint8_t IndexID;
  uint8_t SubCount;
  uint8_t ArrayCount;
  uint16_t Size;
  int32_t Offset;
  uint8_t Parent;
  uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(TFieldDecl) == 34);

// A declaration entry as the program writes it (compiled bytes zero).
TFieldDecl FieldDecl(uint8_t type, const char* name, uint8_t indexId = 0, uint8_t arrayCount = 0,
                     uint16_t size = 0, uint8_t subCount = 0, uint8_t fieldId = 0);
std::string FieldName(const TFieldDecl& field);

// Called after each value of a conversion with (entry, element counted from
// 1, address of the value in the record buffer, caller's argument).
using TFieldVisitor = void (*)(const TFieldDecl& field, int32_t element, const uint8_t* value,
                               void* argument);

// A registered field type: its in-memory size (0 for the string types, whose
// slot is declared).
struct TFieldTypeInfo {
  int32_t Size;
};
// The registered type of a code, or null.
const TFieldTypeInfo* FieldTypeInfo(uint8_t code);

// Largest RecordSize of all record types compiled so far.
int32_t MaxRecordSize();

class TObjType {
 public:
  // Compiles a declaration ended by an ftEnd entry; expectedSize > 0 must
  // equal the computed record size.
  TObjType(const TFieldDecl* declaration, int32_t expectedSize);

  int32_t RecordSize() const { return FRecordSize; }
  // The compiled entries, the end entry included (entry k is Fields()[k - 1]).
  const std::vector<TFieldDecl>& Fields() const { return FFields; }
  // First entry (sub-fields included) whose name matches, ASCII letters
  // compared without case; null if none.
  const TFieldDecl* FindField(const std::string& name) const;

  // Fills `record` (RecordSize bytes) from `length` packed bytes; returns the
  // bytes consumed. Data that runs past `length` or does not fit its slot is
  // a corruption error; nothing is written outside the record buffer.
  int32_t UnpackRecord(const uint8_t* packed, int32_t length, uint8_t* record, void* argument,
                       TFieldVisitor visitor) const;
  // Packs `record` into at most `capacity` bytes; returns the packed length.
  int32_t PackRecord(uint8_t* packed, int32_t capacity, const uint8_t* record, void* argument,
                     TFieldVisitor visitor) const;

 private:
  std::vector<TFieldDecl> FFields;
  int32_t FRecordSize = 0;
};

}  // namespace orb
