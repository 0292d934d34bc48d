// External sort of small length-prefixed items: sorted runs of up to 64 KB
// are spilled as pages to a temporary stream, merged into front-coded chains
// and read back smallest first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/streams.h"
#include "engine/tables/progress.h"

namespace orb {

// (key in item a, key in item b) -> 1 when a sorts first, -1 when b does, 0 equal.
using TSortCompare = int (*)(const void* a, const void* b);

constexpr int32_t kSortPageSize = 65536;

// Pages of one size over a scratch stream; pages are numbered from 1 and form
// chains through a next-page link; read pages are freed for reuse.
class TSwapContainer {
 public:
  // The stream is a temporary "sort" stream (a file removed on close when the
  // temporary container is file-backed, else memory).
  TSwapContainer(int32_t pageSize, int64_t initialSize);
  // Over a given stream.
  TSwapContainer(int32_t pageSize, int64_t initialSize, std::unique_ptr<TStream> stream);
  virtual ~TSwapContainer();
  TSwapContainer(const TSwapContainer&) = delete;
  TSwapContainer& operator=(const TSwapContainer&) = delete;

  // Writes a page after `previous` (0 starts a chain); returns its number.
  int32_t WritePage(int32_t previous, const uint8_t* data);
  // Reads a page and frees it; returns the next page of its chain (0 at the end).
  int32_t ReadPage(int32_t page, uint8_t* buffer);
  int32_t PageCount() const { return FPageCount; }
  int32_t PageSize() const { return FPageSize; }

 protected:
  int32_t FPageSize;
  std::unique_ptr<TStream> FStream;
  int32_t FPageCount = 0;
  std::vector<int32_t> FFreePages;
  std::vector<int32_t> FNext;  // next page by page number - 1
};

class TWin32Sort;
class TSortPageReader;
class TMergeNode;

// A swap container of up to 256 run pages, merged into one chain and then
// read item by item.
class TSortLargeSwap256 : public TSwapContainer {
 public:
  explicit TSortLargeSwap256(TWin32Sort* owner);
  ~TSortLargeSwap256() override;

  bool Full() const { return static_cast<int32_t>(FRuns.size()) >= 256; }
  int32_t RunCount() const { return static_cast<int32_t>(FRuns.size()); }
  // Writes a run page (not front-coded) as a chain of its own.
  void AddRun(const uint8_t* page);
  // Merges the runs into one chain.
  void Merge();
  // First page of the merged chain (0 before Merge or without runs).
  int32_t Head() const { return FHead; }
  // Opens the merged chain; false if it holds no item.
  bool OpenCursor();
  // The current item (length byte first) and stepping to the next; Advance
  // returns false at the end.
  const uint8_t* Current() const { return FCurrent; }
  bool Advance();

 private:
  std::unique_ptr<TMergeNode> MergeRange(int32_t first, int32_t last);

  TWin32Sort* FOwner;
  std::vector<int32_t> FRuns;  // head pages of the runs
  int32_t FHead = 0;
  std::unique_ptr<TSortPageReader> FCursor;
  const uint8_t* FCurrent = nullptr;
};

class TWin32Sort {
 public:
  TWin32Sort(int32_t secondaryOffset, TSortCompare secondary, int32_t primaryOffset,
             TSortCompare primary);
  virtual ~TWin32Sort();
  TWin32Sort(const TWin32Sort&) = delete;
  TWin32Sort& operator=(const TWin32Sort&) = delete;

  // > 0 when a sorts before b.
  virtual int Compare(const uint8_t* a, const uint8_t* b);
  // The comparison of the keys by the given functions, as Compare does unless overridden.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const {
    int c = FPrimary(a + FPrimaryOffset, b + FPrimaryOffset);
    if (c == 0 && FSecondary != nullptr) c = FSecondary(a + FSecondaryOffset, b + FSecondaryOffset);
    return c;
  }
  // Whether Compare is the key comparison (not overridden).
  bool ComparesKeys() const;
  // Adds an item (length byte, then up to 255 bytes); null prepares instead.
  void Add(const uint8_t* item);
  void Prepare(TProgressFn progress, void* argument);
  // The smallest remaining item, valid until the next call; null when
  // exhausted or not prepared.
  const uint8_t* Next();
  int32_t Count() const { return FCount; }
  // Runs written so far (for tests).
  int32_t RunCount() const { return FRunCount; }
  // Swap containers holding runs or items still to be read (for tests).
  int32_t ContainerCount() const {
    return static_cast<int32_t>(FSwaps.size()) + (FCurrentSwap ? 1 : 0);
  }

 private:
  void FlushRun();

  int32_t FSecondaryOffset;
  TSortCompare FSecondary;
  int32_t FPrimaryOffset;
  TSortCompare FPrimary;
  int32_t FCount = 0;
  int32_t FRunCount = 0;
  std::vector<uint8_t> FRunBuffer;
  int32_t FRunUsed = 0;
  std::vector<uint8_t*> FItems;
  int32_t FItemCount = 0;
  bool FPrepared = false;
  bool FReady = false;  // merged and opened for reading
  std::unique_ptr<TSortLargeSwap256> FCurrentSwap;
  // Full containers; once prepared, the open ones ordered so that the one
  // with the smallest current item is last.
  std::vector<std::unique_ptr<TSortLargeSwap256>> FSwaps;
  uint8_t FOut[258];
};

}  // namespace orb
