// Filling a table's record buffer by declared field names, for the book
// compiler and the tests: numbers, texts and reals, array elements counted
// from 1 (setting an element raises the array's count to it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/table.h"

namespace zor {

class TRecordBuilder {
 public:
  explicit TRecordBuilder(orb::TAbstractBase& table);

  // Unknown fields, elements beyond the declaration and values that do not
  // fit the field's type raise std::invalid_argument naming the field.
  TRecordBuilder& Set(std::string_view field, int64_t value, int32_t element = 1);
  TRecordBuilder& Text(std::string_view field, std::string_view cp1251, int32_t element = 1);
  TRecordBuilder& Real(std::string_view field, double value, int32_t element = 1);

  // Stores the record under nRec and starts a fresh, zeroed one.
  void Store(int32_t nRec);
  void Clear();
  uint8_t* Data() { return FRecord.data(); }

 private:
  // The address of a field's element in the buffer; raises for bad names.
  uint8_t* Slot(std::string_view field, int32_t element, const orb::TFieldDecl*& decl);

  orb::TAbstractBase& FTable;
  std::vector<uint8_t> FRecord;
};

}  // namespace zor
