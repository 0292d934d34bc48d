/*
 * Creates scratch bit sets in the temporary container and wraps them in handles; copies and new
 * handles all start from NewTempBitArray.
 */
#include "engine/tables/temp_bits.h"

#include <memory>
#include <utility>

#include "engine/storage/orb_error.h"
#include "engine/storage/temp_storage.h"

namespace orb {

OrbPtr<TBitArrayV01> NewTempBitArray() {
  OrbGuard guard;
  // Scratch sets need the temporary container; the in-memory one is opened
  // when nobody has opened one yet.
  if (!TempContainer()) OpenTempContainer("");
  return OrbNew<TBitArrayV01>(0, 0, TempContainer());
}

OrbPtr<TBitArrayV01> TempCopyOfBits(TAbstractBitArray* bits) {
  if (!bits) return nullptr;
  OrbGuard guard;
  OrbPtr<TBitArrayV01> copy = NewTempBitArray();
  try {
    copy->Combine(bits, boOr);
  } catch (...) {
    // Without this a failed copy would stay behind in the temporary container.
    FreeTempObject(copy);
    throw;
  }
  return copy;
}

TBitIDRef NewBitID(int32_t tag) {
  return MakeBitID(NewTempBitArray(), tag);
}

TBitIDRef MakeBitID(OrbPtr<TBitArrayV01> bits, int32_t tag) {
  if (!bits) bits = NewTempBitArray();
  return std::make_shared<TBitID>(OrbPtr<TOrbObject>(std::move(bits)), tag);
}

TAbstractBitArray& BitsOf(IBitID& id) {
  // The cast gives null for a handle without a set or with another kind of object, and the error
  // is raised before the dereference.
  auto* bits = dynamic_cast<TAbstractBitArray*>(id.BitArray());
  if (!bits) OrbError("");
  return *bits;
}

}  // namespace orb
