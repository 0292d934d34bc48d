// The directory's result orders: by rubric, by address and by distance.
#pragma once

#include <cstdint>

#include "directory/book_context.h"
#include "directory/state_handle.h"

namespace zor {

// Set the state to `set` ordered by the key (x, y: the centre of the distance
// order, each below 65536). Nothing happens when set or state is null.
void OrderFirms(TvntContext& context, orb::TAbstractBitArray* set, uint8_t key, int32_t x,
                int32_t y, TBasicStateHandle* state);
void OrderAddresses(TvntContext& context, orb::TAbstractBitArray* set, uint8_t key, int32_t x,
                    int32_t y, TBasicStateHandle* state);

// Order functions; `context` is the TvntContext.
void FirmOrderFunc(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                   orb::TAbstractVFile& order);
void AddressOrderFunc(void* context, const TOrderSpec& request, orb::TAbstractBitArray& set,
                      orb::TAbstractVFile& order);

// Ascending squared distance from the centre, ties by record number.
void SortFirmsByDistance(TvntContext& context, orb::TAbstractBitArray& set,
                         orb::TAbstractVFile& order, uint32_t center);
void SortAddressesByDistance(TvntContext& context, orb::TAbstractBitArray& set,
                             orb::TAbstractVFile& order, uint32_t center);

}  // namespace zor
