// A reference-counted handle on a temporary bit array with a 32-bit tag,
// passed between query steps.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/orb_object.h"
#include "engine/storage/temp_storage.h"

namespace orb {

class IBitID {
 public:
  virtual ~IBitID() = default;
  // The bit array (a temporary object owned by the handle).
  virtual TOrbObject* BitArray() = 0;
  virtual int32_t GetTag() = 0;
  virtual void SetTag(int32_t tag) = 0;
};

using TBitIDRef = std::shared_ptr<IBitID>;

class TBitID final : public IBitID {
 public:
  // Takes a temporary bit array; the tables layer makes empty and copied ones.
  explicit TBitID(OrbPtr<TOrbObject> bits, int32_t tag = 0) : FBits(std::move(bits)), FTag(tag) {}
  ~TBitID() override { FreeTempObject(FBits); }
  TBitID(const TBitID&) = delete;
  TBitID& operator=(const TBitID&) = delete;

  TOrbObject* BitArray() override { return FBits.get(); }
  int32_t GetTag() override { return FTag; }
  void SetTag(int32_t tag) override { FTag = tag; }

 private:
  OrbPtr<TOrbObject> FBits;
  int32_t FTag;
};

}  // namespace orb
