#include "engine/tables/external_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/temp_storage.h"

namespace orb {

namespace {

constexpr int64_t kMaxInitialSize = 0xFFFFFF;
constexpr int32_t kPageHeader = 3;       // u16 item count, front-coded flag
constexpr int32_t kRunLimit = 65532;     // bytes of items in a run page
constexpr int32_t kMergedLimit = 65533;  // bytes of items in a merged page
constexpr int32_t kRunItems = 16384;
constexpr int32_t kMaxPrefix = 126;
constexpr int32_t kRunsPerSwap = 256;

[[noreturn]] void ReadFailed() {
  OrbError("Sort: cannot read file - disk error ?");
}

}  // namespace

// Reads the items of a page chain one by one, freeing each page as it is
// loaded; front-coded items are expanded against the previous item.
class TSortPageReader {
 public:
  explicit TSortPageReader(TSwapContainer* swap)
      : FSwap(swap), FPage(static_cast<size_t>(swap->PageSize())) {}

  // Positions on the first item of the chain; false if it holds none.
  bool Open(int32_t head) {
    FNextPage = head;
    FLeft = 0;
    return Advance();
  }

  // Steps to the next item; false at the end of the chain.
  bool Advance() {
    while (FLeft == 0) {
      if (FNextPage == 0) return false;
      LoadPage();
    }
    DecodeItem();
    --FLeft;
    return true;
  }

  // The current item: length byte, then its data.
  const uint8_t* Item() const { return FItem; }

 private:
  void LoadPage() {
    FNextPage = FSwap->ReadPage(FNextPage, FPage.data());
    FLeft = FPage[0] | (FPage[1] << 8);
    if (FPage[2] > 1) ReadFailed();
    FFrontCoded = FPage[2] == 1;
    FPos = kPageHeader;
    FFirst = true;
  }

  uint8_t TakeByte() {
    if (FPos >= static_cast<int32_t>(FPage.size())) ReadFailed();
    return FPage[static_cast<size_t>(FPos++)];
  }

  void DecodeItem() {
    int32_t prefix = 0;
    int32_t length;
    if (!FFrontCoded || FFirst) {
      length = TakeByte();
    } else {
      const uint8_t b = TakeByte();
      if (b & 0x80) {
        prefix = b & 0x7F;
        length = FItem[0];
      } else {
        prefix = b;
        length = TakeByte();
      }
      if (prefix > length || prefix > FItem[0]) ReadFailed();
    }
    FFirst = false;
    const int32_t rest = length - prefix;
    if (rest > static_cast<int32_t>(FPage.size()) - FPos) ReadFailed();
    FItem[0] = static_cast<uint8_t>(length);
    std::memcpy(FItem + 1 + prefix, FPage.data() + FPos, static_cast<size_t>(rest));
    FPos += rest;
  }

  TSwapContainer* FSwap;
  std::vector<uint8_t> FPage;
  int32_t FNextPage = 0;
  int32_t FLeft = 0;  // items of the page not read yet
  int32_t FPos = 0;
  bool FFrontCoded = false;
  bool FFirst = true;
  uint8_t FItem[256] = {};
};

namespace {

// Writes items as a chain of front-coded pages.
class TSortPageWriter {
 public:
  explicit TSortPageWriter(TSwapContainer* swap)
      : FSwap(swap), FPage(static_cast<size_t>(swap->PageSize())) {}

  void Put(const uint8_t* item) {
    const int32_t length = item[0];
    if (FUsed + length + 2 > kMergedLimit) Flush();
    uint8_t* out = FPage.data() + kPageHeader + FUsed;
    int32_t n = 0;
    if (FCount == 0) {
      std::memcpy(out, item, static_cast<size_t>(length) + 1);
      n = length + 1;
    } else {
      const int32_t limit = std::min({kMaxPrefix, length, static_cast<int32_t>(FLast[0])});
      int32_t prefix = 0;
      while (prefix < limit && item[1 + prefix] == FLast[1 + prefix]) ++prefix;
      if (length == FLast[0]) {
        out[n++] = static_cast<uint8_t>(prefix | 0x80);
      } else {
        out[n++] = static_cast<uint8_t>(prefix);
        out[n++] = static_cast<uint8_t>(length);
      }
      std::memcpy(out + n, item + 1 + prefix, static_cast<size_t>(length - prefix));
      n += length - prefix;
    }
    std::memcpy(FLast, item, static_cast<size_t>(length) + 1);
    FUsed += n;
    ++FCount;
  }

  // Writes the last page; returns the head of the chain (0 if empty).
  int32_t Finish() {
    Flush();
    return FHead;
  }

 private:
  void Flush() {
    if (FCount == 0) return;
    FPage[0] = static_cast<uint8_t>(FCount);
    FPage[1] = static_cast<uint8_t>(FCount >> 8);
    FPage[2] = 1;
    std::fill(FPage.begin() + kPageHeader + FUsed, FPage.end(), 0);
    FLastPage = FSwap->WritePage(FLastPage, FPage.data());
    if (FHead == 0) FHead = FLastPage;
    FCount = 0;
    FUsed = 0;
  }

  TSwapContainer* FSwap;
  std::vector<uint8_t> FPage;
  int32_t FUsed = 0;  // bytes of items after the page header
  int32_t FCount = 0;
  int32_t FHead = 0;
  int32_t FLastPage = 0;
  uint8_t FLast[256] = {};
};

}  // namespace

// --- TSwapContainer ---

TSwapContainer::TSwapContainer(int32_t pageSize, int64_t initialSize)
    : TSwapContainer(pageSize, initialSize, CreateTempStream("sort", true)) {}

TSwapContainer::TSwapContainer(int32_t pageSize, int64_t initialSize,
                               std::unique_ptr<TStream> stream)
    : FPageSize(pageSize), FStream(std::move(stream)) {
  const int64_t size = std::clamp<int64_t>(initialSize, 0, kMaxInitialSize);
  try {
    FStream->SetSize(size);
  } catch (const EOrbError&) {
    OrbError("Sort: cannot increase file - disk full ?");
  }
}

TSwapContainer::~TSwapContainer() = default;

int32_t TSwapContainer::WritePage(int32_t previous, const uint8_t* data) {
  if (previous < 0 || previous > FPageCount) {
    OrbError("Sort: invalid parametres in LoadCutBuffer");
  }
  const bool reused = !FFreePages.empty();
  int32_t page;
  if (reused) {
    page = FFreePages.back();
    FFreePages.pop_back();
  } else {
    page = FPageCount + 1;
  }
  int32_t written = 0;
  try {
    FStream->Seek(int64_t{page - 1} * FPageSize);
    written = FStream->Write(data, FPageSize);
  } catch (const EOrbError&) {
    written = -1;
  }
  if (written != FPageSize) {
    if (reused) FFreePages.push_back(page);
    OrbError("Sort: cannot increase file - disk full ?");
  }
  if (!reused) {
    FPageCount = page;
    FNext.push_back(0);
  }
  FNext[static_cast<size_t>(page - 1)] = 0;
  if (previous != 0) FNext[static_cast<size_t>(previous - 1)] = page;
  return page;
}

int32_t TSwapContainer::ReadPage(int32_t page, uint8_t* buffer) {
  if (page < 1 || page > FPageCount) OrbError("Sort: invalid parametres in LoadCutBuffer");
  int32_t read = 0;
  try {
    FStream->Seek(int64_t{page - 1} * FPageSize);
    read = FStream->Read(buffer, FPageSize);
  } catch (const EOrbError&) {
    read = -1;
  }
  if (read != FPageSize) ReadFailed();
  const int32_t next = FNext[static_cast<size_t>(page - 1)];
  FNext[static_cast<size_t>(page - 1)] = 0;
  FFreePages.push_back(page);
  return next;
}

// --- TSortLargeSwap256 ---

TSortLargeSwap256::TSortLargeSwap256(TWin32Sort* owner)
    : TSwapContainer(kSortPageSize, 0), FOwner(owner) {}

TSortLargeSwap256::~TSortLargeSwap256() = default;

void TSortLargeSwap256::AddRun(const uint8_t* page) {
  FRuns.push_back(WritePage(0, page));
}

// One node of the merge tree: a run read page by page, or the merge of two
// subtrees. Pull returns the next item in merged order, valid until the next
// Pull of the same node. Equal items come out left first, then right, each
// side stepping once, so the whole tree yields the order of merging the
// runs pairwise.
class TMergeNode {
 public:
  virtual ~TMergeNode() = default;
  virtual const uint8_t* Pull() = 0;
};

namespace {

class TRunNode final : public TMergeNode {
 public:
  TRunNode(TSwapContainer* swap, int32_t head) : FReader(swap), FHead(head) {}
  const uint8_t* Pull() override {
    const bool has = FStarted ? FReader.Advance() : FReader.Open(FHead);
    FStarted = true;
    return has ? FReader.Item() : nullptr;
  }

 private:
  TSortPageReader FReader;
  int32_t FHead;
  bool FStarted = false;
};

class TPairNode final : public TMergeNode {
 public:
  TPairNode(TWin32Sort* owner, std::unique_ptr<TMergeNode> left, std::unique_ptr<TMergeNode> right)
      : FOwner(owner),
        FKeys(owner->ComparesKeys()),
        FLeft(std::move(left)),
        FRight(std::move(right)) {}

  const uint8_t* Pull() override {
    // A side is stepped only when its item has been handed out and the
    // caller asks again, so the pointer returned stays valid until then.
    if (FNeedA) {
      FA = FLeft->Pull();
      FNeedA = false;
    }
    if (FNeedB) {
      FB = FRight->Pull();
      FNeedB = false;
    }
    if (FPendingB) {
      FPendingB = false;
      FNeedB = true;
      return FB;
    }
    if (FA && FB) {
      const int c = FKeys ? FOwner->CompareKeys(FA, FB) : FOwner->Compare(FA, FB);
      if (c >= 0) {
        FNeedA = true;
        FPendingB = c == 0;
        return FA;
      }
      FNeedB = true;
      return FB;
    }
    if (FA) {
      FNeedA = true;
      return FA;
    }
    if (FB) {
      FNeedB = true;
      return FB;
    }
    return nullptr;
  }

 private:
  TWin32Sort* FOwner;
  bool FKeys;  // the owner's Compare is the key comparison
  std::unique_ptr<TMergeNode> FLeft;
  std::unique_ptr<TMergeNode> FRight;
  const uint8_t* FA = nullptr;
  const uint8_t* FB = nullptr;
  bool FNeedA = true;
  bool FNeedB = true;
  bool FPendingB = false;
};

}  // namespace

std::unique_ptr<TMergeNode> TSortLargeSwap256::MergeRange(int32_t first, int32_t last) {
  if (first == last) return std::make_unique<TRunNode>(this, FRuns[static_cast<size_t>(first)]);
  const int32_t middle = (first + last) / 2;
  std::unique_ptr<TMergeNode> left = MergeRange(first, middle);
  return std::make_unique<TPairNode>(FOwner, std::move(left), MergeRange(middle + 1, last));
}

void TSortLargeSwap256::Merge() {
  if (FRuns.size() <= 1) {
    FHead = FRuns.empty() ? 0 : FRuns[0];
    FRuns.clear();
    return;
  }
  // All runs are merged in one pass through a tree of pairwise merges.
  std::unique_ptr<TMergeNode> root = MergeRange(0, static_cast<int32_t>(FRuns.size()) - 1);
  TSortPageWriter out(this);
  for (const uint8_t* item = root->Pull(); item; item = root->Pull()) out.Put(item);
  FHead = out.Finish();
  FRuns.clear();
}

bool TSortLargeSwap256::OpenCursor() {
  FCursor = std::make_unique<TSortPageReader>(this);
  FCurrent = nullptr;
  if (FHead == 0 || !FCursor->Open(FHead)) return false;
  FHead = 0;  // the cursor owns the chain now
  FCurrent = FCursor->Item();
  return true;
}

bool TSortLargeSwap256::Advance() {
  if (!FCursor || !FCursor->Advance()) {
    FCurrent = nullptr;
    return false;
  }
  FCurrent = FCursor->Item();
  return true;
}

// --- TWin32Sort ---

TWin32Sort::TWin32Sort(int32_t secondaryOffset, TSortCompare secondary, int32_t primaryOffset,
                       TSortCompare primary)
    : FSecondaryOffset(secondaryOffset),
      FSecondary(secondary),
      FPrimaryOffset(primaryOffset),
      FPrimary(primary) {
  if (primary == nullptr) OrbError("nil compare...");
  FRunBuffer.resize(kSortPageSize);
  FItems.resize(kRunItems);
}

TWin32Sort::~TWin32Sort() = default;

int TWin32Sort::Compare(const uint8_t* a, const uint8_t* b) {
  return CompareKeys(a, b);
}

bool TWin32Sort::ComparesKeys() const {
  return typeid(*this) == typeid(TWin32Sort);
}

void TWin32Sort::Add(const uint8_t* item) {
  if (FPrepared) OrbError("Sort: allready prepared...");
  if (item == nullptr) {
    Prepare(nullptr, nullptr);
    return;
  }
  const int32_t size = item[0] + 1;
  if (FRunUsed + size > kRunLimit || FItemCount == kRunItems) FlushRun();
  uint8_t* place = FRunBuffer.data() + FRunUsed;
  std::memcpy(place, item, static_cast<size_t>(size));
  FItems[static_cast<size_t>(FItemCount++)] = place;
  FRunUsed += size;
  ++FCount;
}

void TWin32Sort::FlushRun() {
  if (FItemCount == 0) return;
  // Items that sort first go left.
  if (ComparesKeys())
    QuickSortPtr(FItems.data(), 0, FItemCount - 1,
                 [this](const uint8_t* a, const uint8_t* b) { return -CompareKeys(a, b); });
  else
    QuickSortPtr(FItems.data(), 0, FItemCount - 1,
                 [this](const uint8_t* a, const uint8_t* b) { return -Compare(a, b); });
  std::vector<uint8_t> page(kSortPageSize, 0);
  page[0] = static_cast<uint8_t>(FItemCount);
  page[1] = static_cast<uint8_t>(FItemCount >> 8);
  page[2] = 0;
  int32_t pos = kPageHeader;
  for (int32_t i = 0; i < FItemCount; ++i) {
    const uint8_t* item = FItems[static_cast<size_t>(i)];
    std::memcpy(page.data() + pos, item, item[0] + 1u);
    pos += item[0] + 1;
  }
  if (FCurrentSwap && FCurrentSwap->RunCount() >= kRunsPerSwap) {
    FSwaps.push_back(std::move(FCurrentSwap));
  }
  if (!FCurrentSwap) FCurrentSwap = std::make_unique<TSortLargeSwap256>(this);
  FCurrentSwap->AddRun(page.data());
  ++FRunCount;
  FItemCount = 0;
  FRunUsed = 0;
}

void TWin32Sort::Prepare(TProgressFn progress, void* argument) {
  if (FPrepared) OrbError("Sort: allready prepared...");
  FPrepared = true;
  FlushRun();
  if (FCurrentSwap) FSwaps.push_back(std::move(FCurrentSwap));
  const size_t total = FSwaps.size();
  for (size_t i = 0; i < total; ++i) {
    FSwaps[i]->Merge();
    ReportProgress(progress, argument,
                   static_cast<int32_t>(std::lround(static_cast<double>(i + 1) * 100 / total)));
  }
  for (auto& swap : FSwaps) {
    if (!swap->OpenCursor()) OrbError("");
  }
  // The container with the smallest current item goes last. The order is
  // sorted as indexes so that a failing comparison leaves the list intact.
  std::vector<int32_t> order(FSwaps.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  QuickSortPtr(order.data(), 0, static_cast<int>(order.size()) - 1, [this](int32_t a, int32_t b) {
    return Compare(FSwaps[static_cast<size_t>(a)]->Current(),
                   FSwaps[static_cast<size_t>(b)]->Current());
  });
  std::vector<std::unique_ptr<TSortLargeSwap256>> sorted;
  sorted.reserve(FSwaps.size());
  for (int32_t i : order) sorted.push_back(std::move(FSwaps[static_cast<size_t>(i)]));
  FSwaps = std::move(sorted);
  FReady = true;
}

const uint8_t* TWin32Sort::Next() {
  if (!FReady || FSwaps.empty()) return nullptr;
  std::unique_ptr<TSortLargeSwap256> swap = std::move(FSwaps.back());
  FSwaps.pop_back();
  const uint8_t* item = swap->Current();
  std::memcpy(FOut, item, item[0] + 1u);
  if (swap->Advance()) {
    int index = 0;
    BisectPtr(
        FSwaps.data(), static_cast<int>(FSwaps.size()), swap->Current(),
        [this](const std::unique_ptr<TSortLargeSwap256>& s, const uint8_t* key) {
          return Compare(s->Current(), key);
        },
        index);
    FSwaps.insert(FSwaps.begin() + index, std::move(swap));
  }
  return FOut;
}

}  // namespace orb
