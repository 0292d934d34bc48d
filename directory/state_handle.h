// A result set with its display order: the state behind every result list.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"

namespace zor {

// Order keys.
enum : uint8_t {
  okNatural = 0,
  okRubric = 1,
  okAddress = 2,
  okDistance = 3,
};

// An order request: byte 0 zero, bytes 1..4 the packed centre point, bytes
// 5..37 a short string of order keys (one per character).
struct TOrderSpec {
  std::array<uint8_t, 38> Bytes{};

  uint32_t Center() const;
  void SetCenter(uint32_t point);
  std::string Keys() const;
  void SetKeys(const std::string& keys);  // at most 32 keys
};

class TBasicStateHandle;

// (context, request, set, order file to fill with 32-bit record numbers).
using TOrderFunc = void (*)(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                            orb::TAbstractVFile& order);

class TBasicStateHandle {
 public:
  TBasicStateHandle();
  virtual ~TBasicStateHandle();
  TBasicStateHandle(const TBasicStateHandle&) = delete;
  TBasicStateHandle& operator=(const TBasicStateHandle&) = delete;

  // Copies the saved state's sets, order and texts; clears OrderSpec.
  virtual void Assign(TBasicStateHandle& saved);

  orb::TBitArrayV01& Records() { return *FRecords; }
  orb::TBitArrayV01& SubSet() { return *FSubSet; }
  orb::TVirtualFileV02& Order() { return *FOrder; }

  void SetRecords(orb::TAbstractBitArray* set);
  void Combine(orb::TAbstractBitArray* set, orb::TBitOperation operation);
  // 1-based rows; 0 past the end or before the first row.
  int32_t RecordAt(int32_t row);
  // The first row holding the record, -1 when none.
  int32_t RowOf(int32_t record);
  int32_t Count();
  // 0-based rows, first <= last.
  void DeleteRows(int32_t first, int32_t last);
  void ApplyOrder(const TOrderSpec& request);

  void SetOrderFunc(TOrderFunc func, void* context) {
    FOrderFunc = func;
    FOrderContext = context;
  }
  TOrderFunc OrderFunc() const { return FOrderFunc; }
  // The last request (its first 37 bytes) and one further byte.
  const std::array<uint8_t, 38>& OrderSpec() const { return FOrderSpec; }

  std::string Caption;  // short string
  std::array<uint8_t, 1025> OwnerData{};
  std::string FindText;  // short string

 private:
  // Fills an empty Order from Records in ascending order.
  void EnsureOrder();

  orb::OrbPtr<orb::TBitArrayV01> FRecords;
  orb::OrbPtr<orb::TBitArrayV01> FSubSet;
  orb::OrbPtr<orb::TVirtualFileV02> FOrder;
  std::array<uint8_t, 38> FOrderSpec{};
  TOrderFunc FOrderFunc = nullptr;
  void* FOrderContext = nullptr;
};

}  // namespace zor
