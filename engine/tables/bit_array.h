// Bit arrays: sets of numbers 0 .. 2^30 - 1 stored as a three-level tree of
// packets whose leaves are packed bit blocks, with an engine-wide bounded
// cache of decoded blocks.
#pragma once

#include <cstdint>

#include "engine/storage/bit_block.h"
#include "engine/storage/orb_object.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/progress.h"

namespace orb {

constexpr int32_t kMaxBitNumber = 0x3FFFFFFF;
constexpr uint32_t kOneMemberMark = 0x80000000u;

class TAbstractBitArray : public TOrbObject {
  ORB_CLASS_DECL(TAbstractBitArray);

 public:
  using TOrbObject::TOrbObject;

  // Combines with another set (null counts as empty); operation codes boOr .. boCopy.
  virtual void Combine(TAbstractBitArray* other, TBitOperation operation) = 0;
  // Combines with a stored set given by its address word, without opening it
  // for the empty and one-member words.
  virtual void CombineStored(TAbstractPacketContainer* container, int32_t word,
                             TBitOperation operation) = 0;
  virtual int32_t Count() = 0;
  virtual bool Get(int32_t n) = 0;
  virtual void Put(int32_t n, bool value) = 0;
  // Writes the lowest members, at most `max`, ascending; returns how many.
  // Entries after those written (below `max`) may be overwritten.
  virtual int32_t ListBits(int32_t* out, int32_t max) = 0;
  // Appends the members to `file` as 32-bit numbers; returns the file's entry
  // count, or -1 when cancelled.
  virtual int32_t ExportToFile(TAbstractVFile& file, bool truncate, TProgressFn progress,
                               void* argument) = 0;
  // Puts into target the 32-bit value at offset 4 * n of `file` for every
  // member n; returns target's count, or -1 when cancelled.
  virtual int32_t MapThroughFile(TAbstractBitArray& target, TAbstractVFile& file,
                                 TProgressFn progress, void* argument) = 0;
  // Lowest member, -1 if empty.
  virtual int32_t First() = 0;
  virtual bool PopFirst(int32_t& n) = 0;
  virtual bool SameAs(TAbstractBitArray& other) = 0;
  virtual void Clear() = 0;
  virtual void PutRange(int32_t from, int32_t to, bool value) = 0;
};

struct TBitTopNode;

// Stored forms, all little-endian: the address word (0 empty, bit 31 set a
// one-member set, else the top packet); top packet {i32 total, u16 n,
// n x {i32 middle address, i32 count}}; middle packet {i32 total, u16 m,
// m x {i32 block code, u16 count}}; block codes are short codes or packet
// addresses of packed blocks.
//
// A set in a container that cannot write refuses every change ("Try to modify
// ReadOnly TBitArrayV01"), so that evicting its cached blocks never writes.
class TBitArrayV01 : public TAbstractBitArray {
  ORB_CLASS_DECL(TBitArrayV01);

 public:
  TBitArrayV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool ExportData(intptr_t user, intptr_t& state, TOrbDataProc writer) override;
  bool ImportData(intptr_t user, intptr_t& state, TOrbDataProc reader) override;

  void Combine(TAbstractBitArray* other, TBitOperation operation) override;
  void CombineStored(TAbstractPacketContainer* container, int32_t word,
                     TBitOperation operation) override;
  int32_t Count() override;
  bool Get(int32_t n) override;
  void Put(int32_t n, bool value) override;
  int32_t ListBits(int32_t* out, int32_t max) override;
  int32_t ExportToFile(TAbstractVFile& file, bool truncate, TProgressFn progress,
                       void* argument) override;
  int32_t MapThroughFile(TAbstractBitArray& target, TAbstractVFile& file, TProgressFn progress,
                         void* argument) override;
  int32_t First() override;
  bool PopFirst(int32_t& n) override;
  bool SameAs(TAbstractBitArray& other) override;
  void Clear() override;
  void PutRange(int32_t from, int32_t to, bool value) override;
  // Adds numbers given in ascending order (duplicates allowed), block by block.
  void PutSorted(const int32_t* values, int32_t count);

 protected:
  ~TBitArrayV01() override;

 private:
  // The tree, created empty when there is none.
  TBitTopNode& Top();
  void CheckWritable() const;
  // Marks the contents changed since loading.
  void Touch();
  // Writes dirty blocks and modified nodes; the tree stays loaded.
  void Flush();
  // Replaces the tree by the one stored under `word` (nothing is written).
  void Reopen(int32_t word);

  TBitTopNode* FTop = nullptr;
};

// Number of block-cache slots and how many are in use (for tests of the bound).
int32_t BlockCacheSlots();
int32_t BlockCacheUsed();

}  // namespace orb
