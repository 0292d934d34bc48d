/*
 * Keeps a result as three linked pieces: the set of records, a subset of it, and an order file
 * with the record numbers in display sequence. An empty order file means not ordered yet, and the
 * first request for a row fills it with the set in ascending order. Replacing or combining the set
 * therefore empties the file and cuts the subset back, while deleting rows updates all three
 * together. An order request is a fixed byte layout handed to an installed order function and
 * remembered only once the order has been written.
 */
#include "directory/state_handle.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_lock.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/temp_bits.h"

namespace zor {

namespace {

constexpr int32_t kCenterOffset = 1;
constexpr int32_t kKeysOffset = 5;
constexpr int32_t kMaxKeys = 32;
// Bytes of a request kept in OrderSpec.
constexpr size_t kSpecCopied = 37;
// Entries moved at once while rows are deleted (1024 bytes).
constexpr int32_t kShiftEntries = 256;
// Entries read at once while scanning the order.
constexpr int32_t kScanEntries = 1024;

// Runs fill, which writes the order file; a failure empties the file, since
// a partly written order would show a partial list.
template <typename Fill>
void FillOrder(orb::TAbstractVFile& order, Fill&& fill) {
  try {
    fill();
  } catch (...) {
    // The empty file counts as not ordered, so the next row request falls back to ascending
    // records.
    order.Truncate(0);
    throw;
  }
}

}  // namespace

uint32_t TOrderSpec::Center() const {
  return static_cast<uint32_t>(orb::Get32(Bytes.data() + kCenterOffset));
}

void TOrderSpec::SetCenter(uint32_t point) {
  orb::Put32(Bytes.data() + kCenterOffset, static_cast<int32_t>(point));
}

std::string TOrderSpec::Keys() const {
  const size_t length = std::min<size_t>(Bytes[kKeysOffset], kMaxKeys);
  return std::string(reinterpret_cast<const char*>(Bytes.data() + kKeysOffset + 1), length);
}

void TOrderSpec::SetKeys(const std::string& keys) {
  const size_t length = std::min<size_t>(keys.size(), kMaxKeys);
  Bytes[kKeysOffset] = static_cast<uint8_t>(length);
  std::memcpy(Bytes.data() + kKeysOffset + 1, keys.data(), length);
  // Clears the rest, so keys of a longer earlier request do not stay behind the new length.
  std::fill(Bytes.begin() + kKeysOffset + 1 + static_cast<std::ptrdiff_t>(length), Bytes.end(),
            uint8_t{0});
}

TBasicStateHandle::TBasicStateHandle() {
  orb::OrbGuard guard;
  try {
    FRecords = orb::NewTempBitArray();
    FSubSet = orb::NewTempBitArray();
    FOrder = orb::NewTempVirtualFile();
  } catch (...) {
    // The destructor does not run when a constructor throws, so what was created has to be
    // released here.
    orb::FreeTempObject(FOrder);
    orb::FreeTempObject(FSubSet);
    orb::FreeTempObject(FRecords);
    throw;
  }
}

TBasicStateHandle::~TBasicStateHandle() {
  orb::OrbGuard guard;
  orb::FreeTempObject(FOrder);
  orb::FreeTempObject(FSubSet);
  orb::FreeTempObject(FRecords);
}

// The order function and its context are not copied; the state keeps its own.
void TBasicStateHandle::Assign(TBasicStateHandle& saved) {
  // Clearing the own members first would destroy the data to copy.
  if (&saved == this) {
    FOrderSpec.fill(0);
    return;
  }
  orb::OrbGuard guard;
  FRecords->Clear();
  FSubSet->Clear();
  FOrder->Truncate(0);
  FRecords->Combine(saved.FRecords.get(), orb::boCopy);
  FSubSet->Combine(saved.FSubSet.get(), orb::boCopy);
  FOrder->AssignFrom(*saved.FOrder);
  Caption = saved.Caption;
  OwnerData = saved.OwnerData;
  FindText = saved.FindText;
  FOrderSpec.fill(0);
}

void TBasicStateHandle::SetRecords(orb::TAbstractBitArray* set) {
  orb::OrbGuard guard;
  // The state's own set stays as it is: clearing it first would empty it.
  if (set != FRecords.get()) FRecords->Clear();
  FSubSet->Clear();
  FOrder->Truncate(0);
  Combine(set, orb::boOr);
  FindText.clear();
}

void TBasicStateHandle::Combine(orb::TAbstractBitArray* set, orb::TBitOperation operation) {
  orb::OrbGuard guard;
  FRecords->Combine(set, operation);
  FOrder->Truncate(0);
  // Keeps the subset inside the set: members that have just left the set lose their mark.
  FSubSet->Combine(FRecords.get(), orb::boAnd);
  FindText.clear();
}

void TBasicStateHandle::EnsureOrder() {
  if (FOrder->Size() != 0 || FRecords->Count() == 0) return;
  FillOrder(*FOrder, [&] { FRecords->ExportToFile(*FOrder, true, nullptr, nullptr); });
}

int32_t TBasicStateHandle::RecordAt(int32_t row) {
  orb::OrbGuard guard;
  EnsureOrder();
  if (row < 1 || row > orb::IntCount(*FOrder)) return 0;
  return FOrder->GetInt(row - 1);
}

int32_t TBasicStateHandle::RowOf(int32_t record) {
  orb::OrbGuard guard;
  EnsureOrder();
  const int32_t count = orb::IntCount(*FOrder);
  int32_t entries[kScanEntries];
  for (int32_t row = 0; row < count; row += kScanEntries) {
    const int32_t n = std::min(kScanEntries, count - row);
    FOrder->Read(row * 4, entries, n * 4);
    for (int32_t i = 0; i < n; ++i) {
      if (entries[i] == record) return row + i + 1;
    }
  }
  return -1;
}

int32_t TBasicStateHandle::Count() {
  orb::OrbGuard guard;
  const int32_t entries = orb::IntCount(*FOrder);
  // An order can hold more rows than the set has members, as repeated records take a row each; the
  // set counts only while there is no order.
  return entries > 0 ? entries : FRecords->Count();
}

// A positive entry n is the occurrence that holds record n in the set, -n a further one. Deleting
// row 0 of 5, 3, -5 takes 5 out of the set, then -5 becomes 5 and puts it back, leaving 3, 5.
void TBasicStateHandle::DeleteRows(int32_t first, int32_t last) {
  if (last < first) return;
  orb::OrbGuard guard;
  EnsureOrder();
  const int32_t count = orb::IntCount(*FOrder);
  first = std::max(first, 0);
  last = std::min(last, count - 1);
  if (last < first) return;

  int32_t entries[kShiftEntries];
  // The records of the removed rows leave the set; further occurrences stay.
  for (int32_t row = first; row <= last; row += kShiftEntries) {
    const int32_t n = std::min(kShiftEntries, last + 1 - row);
    FOrder->Read(row * 4, entries, n * 4);
    for (int32_t i = 0; i < n; ++i) {
      if (entries[i] > 0 && entries[i] <= orb::kMaxBitNumber) FRecords->Put(entries[i], false);
    }
  }
  // The rows after them move down; the next occurrence of a record that left
  // the set becomes its occurrence and brings it back.
  int32_t target = first;
  for (int32_t row = last + 1; row < count; row += kShiftEntries) {
    const int32_t n = std::min(kShiftEntries, count - row);
    FOrder->Read(row * 4, entries, n * 4);
    for (int32_t i = 0; i < n; ++i) {
      // Negated in 64 bits, since the smallest 32-bit value has no positive counterpart.
      const int64_t record = -static_cast<int64_t>(entries[i]);
      if (record <= 0 || record > orb::kMaxBitNumber) continue;
      const auto number = static_cast<int32_t>(record);
      if (!FRecords->Get(number)) {
        entries[i] = number;
        FRecords->Put(number, true);
      }
    }
    // target is below row, so the write only covers entries already read.
    FOrder->Write(target * 4, entries, n * 4);
    target += n;
  }
  FOrder->Truncate(target * 4);
  FSubSet->Combine(FRecords.get(), orb::boAnd);
  FindText.clear();
}

void TBasicStateHandle::ApplyOrder(const TOrderSpec& request) {
  orb::OrbGuard guard;
  if (request.Keys().empty()) {
    FillOrder(*FOrder, [&] { FRecords->ExportToFile(*FOrder, true, nullptr, nullptr); });
  } else if (FOrderFunc) {
    FillOrder(*FOrder, [&] { FOrderFunc(FOrderContext, request, *FRecords, *FOrder); });
  } else {
    orb::OrbError("Cannot order state: order function expected");
  }
  // Reached only when the order was written; after a failure the earlier request stays. The last
  // byte of FOrderSpec is left alone.
  std::copy_n(request.Bytes.begin(), kSpecCopied, FOrderSpec.begin());
}

}  // namespace zor
