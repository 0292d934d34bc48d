#include "directory/result_order.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "directory/book_layout.h"
#include "directory/record_view.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_lock.h"
#include "engine/tables/external_sort.h"
#include "engine/tables/temp_bits.h"

namespace zor {

namespace {

// Record numbers taken from a set and written to an order file at once.
constexpr int32_t kBlockEntries = 1024;

// Distance items: length byte 8, the key, the record number. The key is
// compared as unsigned; the record number as signed.
int CompareDistanceItems(const void* a, const void* b) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  const auto kx = static_cast<uint32_t>(orb::Get32(x + 1));
  const auto ky = static_cast<uint32_t>(orb::Get32(y + 1));
  if (kx != ky) return kx < ky ? 1 : -1;
  const int32_t rx = orb::Get32(x + 5);
  const int32_t ry = orb::Get32(y + 5);
  if (rx != ry) return rx < ry ? 1 : -1;
  return 0;
}

// Squared distance between two packed points from their unsigned 16-bit
// halves (at most 2 * 65535^2, which needs 34 bits).
uint64_t SquaredDistance(uint32_t a, uint32_t b) {
  const int64_t dx = static_cast<int64_t>(a & 0xFFFF) - static_cast<int64_t>(b & 0xFFFF);
  const int64_t dy = static_cast<int64_t>(a >> 16) - static_cast<int64_t>(b >> 16);
  return static_cast<uint64_t>(dx * dx + dy * dy);
}

// A key that does not fit 32 bits takes the largest one: such items sort
// after every nearer one and among themselves by record number.
uint32_t SaturatedKey(uint64_t key) {
  return static_cast<uint32_t>(std::min<uint64_t>(key, std::numeric_limits<uint32_t>::max()));
}

void AddItem(orb::TWin32Sort& sort, uint32_t key, int32_t record) {
  uint8_t item[9];
  item[0] = 8;
  orb::Put32(item + 1, static_cast<int32_t>(key));
  orb::Put32(item + 5, record);
  sort.Add(item);
}

// Calls visit(record) for every member of the set, ascending; the set itself
// is not changed.
template <typename Visit>
void ForEachMember(orb::TAbstractBitArray& set, Visit&& visit) {
  orb::OrbPtr<orb::TBitArrayV01> rest = orb::TempCopyOfBits(&set);
  try {
    int32_t members[kBlockEntries];
    for (;;) {
      const int32_t count = rest->ListBits(members, kBlockEntries);
      if (count <= 0) break;
      rest->PutRange(0, members[count - 1], false);
      for (int32_t i = 0; i < count; ++i) visit(members[i]);
    }
  } catch (...) {
    orb::FreeTempObject(rest);
    throw;
  }
  orb::FreeTempObject(rest);
}

// Writes the record numbers of the sorted items to the order file in whole
// blocks of 1024 entries, then cuts it to the items.
void WriteSorted(orb::TWin32Sort& sort, orb::TAbstractVFile& order) {
  order.Truncate(0);
  sort.Prepare(nullptr, nullptr);
  int32_t block[kBlockEntries];
  int32_t used = 0;
  int32_t written = 0;
  for (const uint8_t* item = sort.Next(); item; item = sort.Next()) {
    block[used++] = orb::Get32(item + 5);
    if (used == kBlockEntries) {
      order.Write(written * 4, block, sizeof block);
      written += used;
      used = 0;
    }
  }
  if (used > 0) {
    std::fill(block + used, block + kBlockEntries, 0);
    order.Write(written * 4, block, sizeof block);
  }
  order.Truncate(sort.Count() * 4);
}

uint8_t FirstKey(const TOrderSpec& request) {
  const std::string keys = request.Keys();
  return keys.empty() ? uint8_t{okNatural} : static_cast<uint8_t>(keys[0]);
}

template <typename T>
T& Required(T* member) {
  if (!member) orb::OrbError("The book is not opened");
  return *member;
}

void OrderState(TvntContext& context, orb::TAbstractBitArray* set, uint8_t key, int32_t x,
                int32_t y, TBasicStateHandle* state, TOrderFunc func) {
  if (!set || !state) return;
  orb::OrbGuard guard;
  // Checked before the state changes.
  const uint32_t center = PackPoint(x, y);
  state->SetRecords(set);
  state->SetOrderFunc(func, &context);
  TOrderSpec request;
  request.SetCenter(center);
  request.SetKeys(std::string(1, static_cast<char>(key)));
  state->ApplyOrder(request);
}

}  // namespace

void OrderFirms(TvntContext& context, orb::TAbstractBitArray* set, uint8_t key, int32_t x,
                int32_t y, TBasicStateHandle* state) {
  OrderState(context, set, key, x, y, state, &FirmOrderFunc);
}

void OrderAddresses(TvntContext& context, orb::TAbstractBitArray* set, uint8_t key, int32_t x,
                    int32_t y, TBasicStateHandle* state) {
  OrderState(context, set, key, x, y, state, &AddressOrderFunc);
}

void FirmOrderFunc(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                   orb::TAbstractVFile& order) {
  auto& book = *static_cast<TvntContext*>(context);
  orb::OrbGuard guard;
  switch (FirstKey(request)) {
    case okNatural:
      set.ExportToFile(order, true, nullptr, nullptr);
      break;
    case okRubric:
      Required(book.ordCompanyRubric).OrderRecords(set, order, nullptr, nullptr, 0);
      break;
    case okAddress:
      Required(book.ordCompanyAddress).OrderRecords(set, order, nullptr, nullptr, 0);
      break;
    case okDistance:
      SortFirmsByDistance(book, set, order, request.Center());
      break;
    default:
      orb::OrbError("Invalid order type");
  }
}

void AddressOrderFunc(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                      orb::TAbstractVFile& order) {
  auto& book = *static_cast<TvntContext*>(context);
  orb::OrbGuard guard;
  switch (FirstKey(request)) {
    case okNatural:
      set.ExportToFile(order, true, nullptr, nullptr);
      break;
    case okDistance:
      SortAddressesByDistance(book, set, order, request.Center());
      break;
    default:
      orb::OrbError("Invalid order type");
  }
}

void SortFirmsByDistance(TvntContext& context, orb::TAbstractBitArray& set,
                         orb::TAbstractVFile& order, uint32_t center) {
  orb::OrbGuard guard;
  orb::TIntCasheV01& firmAddress = Required(context.cacheCompanyAddress);
  orb::TIntCasheV01& addressCoords = Required(context.cacheAddressCoords);
  orb::TWin32Sort sort(0, nullptr, 0, &CompareDistanceItems);
  ForEachMember(set, [&](int32_t firm) {
    const int32_t address = firmAddress.CachedValue(firm);
    const auto point = static_cast<uint32_t>(address > 0 ? addressCoords.CachedValue(address) : 0);
    AddItem(sort, SaturatedKey(SquaredDistance(center, point)), firm);
  });
  WriteSorted(sort, order);
}

void SortAddressesByDistance(TvntContext& context, orb::TAbstractBitArray& set,
                             orb::TAbstractVFile& order, uint32_t center) {
  orb::OrbGuard guard;
  TvntTable& addresses = Required(context.dbAddress);
  orb::TWin32Sort sort(0, nullptr, 0, &CompareDistanceItems);
  ForEachMember(set, [&](int32_t address) {
    // A missing record reads as zeros: no point, coordType 0.
    addresses.Read(address);
    const uint8_t* record = addresses.Buffer();
    const auto point = static_cast<uint32_t>(GetI32(record, book::address::kCoords));
    const uint8_t coordType = GetU8(record, book::address::kCoordType);
    AddItem(sort, SaturatedKey(SquaredDistance(center, point) * 8 + coordType), address);
  });
  WriteSorted(sort, order);
}

}  // namespace zor
