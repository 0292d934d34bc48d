// Containers built from damaged bytes: whatever the bytes, opening, reading
// every packet and virtual file, and writing either work or raise the engine
// error. The sanitizers catch any access outside a page or buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"
#include "engine/storage/virtual_file.h"

namespace orb {
namespace {

using ::orb::test_util::Bytes;

// Pages over bytes as read from a file (a partial tail is ignored). Each page
// is a separate allocation, so the sanitizer sees any access past a page.
class TBytesPageDevice : public TAbstractPageDevice {
 public:
  TBytesPageDevice(const Bytes& bytes, bool canWrite) : TAbstractPageDevice(canWrite, kPageSize) {
    TBytesPageDevice::SetPageCount(static_cast<int32_t>(bytes.size() / kPageSize));
    for (size_t i = 0; i < FPages.size(); ++i)
      std::memcpy(FPages[i].get(), bytes.data() + i * kPageSize, kPageSize);
  }
  int32_t GetPageCount() override { return static_cast<int32_t>(FPages.size()); }
  void SetPageCount(int32_t count) override {
    FPages.resize(static_cast<size_t>(count));
    for (auto& page : FPages)
      if (!page) page = std::make_unique<uint8_t[]>(kPageSize);
  }
  uint8_t* GetPage(int32_t index) override {
    if (index < 0 || index >= GetPageCount()) OrbErrorFmt("Page index out of range: %d", index);
    return FPages[static_cast<size_t>(index)].get();
  }
  void Flush() override {}
  Bytes bytes() const {
    Bytes all;
    for (const auto& page : FPages) all.insert(all.end(), page.get(), page.get() + kPageSize);
    return all;
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> FPages;
};

constexpr int kFiles = 4;
constexpr int kFirstFileParam = 10;

// A container of a few virtual files (their header addresses in parameters
// 10..13) and loose packets of every kind.
Bytes BuildSample() {
  TContainerList list("sample");
  auto* device = new TBytesPageDevice(Bytes(), true);
  auto* c = new TPacketContainerV01(1, std::unique_ptr<TAbstractPageDevice>(device), &list);
  std::mt19937 rng(11);
  const int32_t sizes[kFiles] = {100, 9000, 30000, 70000};
  for (int f = 0; f < kFiles; ++f) {
    auto file = c->OpenVirtualFile(0);
    Bytes data(static_cast<size_t>(sizes[f]));
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 0);
    file->Write(f == 2 ? 20000 : 0, data.data(), sizes[f]);  // file 2 starts with holes
    c->SetParam(kFirstFileParam + f, file->Commit());
  }
  Bytes loose(8192, 0x33);
  for (int32_t size : {1, 2, 50, 300, 4000, 8188, 8189, 8192}) c->NewPacket(size, loose.data());
  for (int i = 0; i < 300; ++i) c->NewPacket(1 + static_cast<int32_t>(rng() % 120), loose.data());
  c->Flush();
  Bytes result = device->bytes();
  delete c;  // the list would do it too; this keeps the device alive until copied
  return result;
}

// Reads everything reachable; returns how many steps raised the engine error.
int ReadEverything(TPacketContainerV01& c) {
  int errors = 0;
  for (int32_t page = 1; page < c.PageCount(); ++page) {
    if (page % kGroupPages == 0) continue;
    // Shared slots on shared pages, whole-page slots on whole pages, as the
    // entries say (the entries may be damaged too).
    bool whole = c.PageTag(page) == kTagWholePage;
    int32_t first = whole ? kWholePageSlot : 1, last = whole ? 2046 : kMaxSharedSlot;
    for (int32_t slot = first; slot <= last; slot += (slot < 40 || slot > 2030) ? 1 : 97) {
      try {
        TPacketLock lock(&c, page * 2048 + slot, false);
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < lock.Length(); i += 511) sink = sink + lock.Data()[i];
        if (lock.Length() > 0) sink = sink + lock.Data()[lock.Length() - 1];
      } catch (const EOrbError&) {
        ++errors;
      }
    }
  }
  for (int f = 0; f < kFiles; ++f) {
    try {
      auto file = c.OpenVirtualFile(c.GetParam(kFirstFileParam + f));
      Bytes buffer(static_cast<size_t>(file->Size()) + 100);
      file->Read(0, buffer.data(), static_cast<int32_t>(buffer.size()));
      for (int32_t i = -1; i < file->Size() / 4 + 2; i += 1 + i / 3) file->GetInt(i);
    } catch (const EOrbError&) {
      ++errors;
    }
  }
  return errors;
}

// Allocates, replaces and frees on a writable container over damaged bytes.
void WriteSomething(TPacketContainerV01& c, std::mt19937& rng) {
  Bytes data(8192, 0x77);
  std::vector<int32_t> mine;
  for (int step = 0; step < 40; ++step) {
    try {
      int32_t size = 1 + static_cast<int32_t>(rng() % (rng() % 2 ? 200 : 8192));
      switch (rng() % 4) {
        case 0:
        case 1:
          mine.push_back(c.NewPacket(size, data.data()));
          break;
        case 2: {  // free whatever an address names, ours or not
          int32_t page = 1 + static_cast<int32_t>(rng() % std::max(1, c.PageCount()));
          c.FreePacket(page * 2048 + 1 + static_cast<int32_t>(rng() % 2046));
          break;
        }
        default:
          if (!mine.empty()) c.ReplacePacket(mine[rng() % mine.size()], size, data.data());
      }
    } catch (const EOrbError&) {
    }
  }
  try {
    auto file = c.OpenVirtualFile(c.GetParam(kFirstFileParam + 1));
    file->Write(static_cast<int32_t>(rng() % 20000), data.data(), 5000);
    file->Delete(100, 3000);
    file->Truncate(file->Size() / 2);
    file->Commit();
  } catch (const EOrbError&) {
  }
  c.Flush();
}

Bytes Damage(const Bytes& clean, std::mt19937& rng) {
  Bytes b = clean;
  switch (rng() % 6) {
    case 0:  // truncate anywhere
      b.resize(rng() % b.size());
      break;
    case 1:  // the page count
      std::memcpy(b.data() + 2, &b[rng() % b.size()], 4);
      break;
    case 2:  // directory entries
      for (int i = 0; i < 8; ++i) b[rng() % 8192] = static_cast<uint8_t>(rng());
      break;
    case 3:  // the system page
      for (int i = 0; i < 4; ++i) b[8192 + rng() % 1100] = static_cast<uint8_t>(rng());
      break;
    case 4: {  // a packet header of a shared page: its slot or its length
      std::vector<size_t> shared;
      for (size_t page = 2; page < b.size() / 8192; ++page)
        if (page % kGroupPages && b[page * 8 + 6] == kTagShared) shared.push_back(page);
      uint8_t* p = b.data() + shared[rng() % shared.size()] * 8192;
      size_t o = 0, skip = rng() % 8;
      while (skip-- > 0 && o < 8192 && p[o] != 0) o += 3 + ((p[o + 1] | (p[o + 2] << 8)) & 0x1FFF);
      if (o + 3 <= 8192) p[o + rng() % 3] = static_cast<uint8_t>(rng());
      break;
    }
    default:  // anywhere
      for (int i = 0; i < 1 + static_cast<int>(rng() % 40); ++i)
        b[rng() % b.size()] = static_cast<uint8_t>(rng());
  }
  return b;
}

TEST(DamagedContainer, CleanSampleReadsWithoutErrors) {
  Bytes clean = BuildSample();
  ASSERT_EQ(clean.size() % kPageSize, 0u);
  TContainerList list("sample");
  TPacketContainerV01 c(1, std::make_unique<TBytesPageDevice>(clean, false), &list);
  EXPECT_EQ(ReadEverything(c), 0);
  auto file = c.OpenVirtualFile(c.GetParam(kFirstFileParam + 3));
  EXPECT_EQ(file->Size(), 70000);
}

TEST(DamagedContainer, AnyBytesOpenReadAndWriteSafely) {
  const Bytes clean = BuildSample();
  std::mt19937 rng(2024);
  int opened = 0, refused = 0, readErrors = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = Damage(clean, rng);
    bool writable = round % 3 == 0;
    TContainerList list("sample");
    try {
      TPacketContainerV01 c(1, std::make_unique<TBytesPageDevice>(damaged, writable), &list);
      ++opened;
      readErrors += ReadEverything(c);
      if (writable) WriteSomething(c, rng);
    } catch (const EOrbError&) {
      ++refused;
    }
  }
  // The damage must reach every outcome: some files refused, some opened
  // with broken packets found on reading.
  EXPECT_GT(opened, 100);
  EXPECT_GT(refused, 100);
  EXPECT_GT(readErrors, 10);
}

}  // namespace
}  // namespace orb
