// Temporary bit arrays in the process-wide temporary container, and the
// handles that own them.
#pragma once

#include <cstdint>

#include "engine/storage/bit_id.h"
#include "engine/tables/bit_array.h"

namespace orb {

// An empty set in the temporary container (the in-memory one is opened when
// none is open yet).
OrbPtr<TBitArrayV01> NewTempBitArray();
// A temporary copy of `bits`; null for null.
OrbPtr<TBitArrayV01> TempCopyOfBits(TAbstractBitArray* bits);
// A handle on a new empty temporary set, or on the given one (null: empty).
TBitIDRef NewBitID(int32_t tag = 0);
TBitIDRef MakeBitID(OrbPtr<TBitArrayV01> bits, int32_t tag = 0);
// The set inside a handle.
TAbstractBitArray& BitsOf(IBitID& id);

}  // namespace orb
