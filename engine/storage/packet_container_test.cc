/*
 * Exercises the packet container through its public calls, through the raw page bytes of a memory
 * device, and through container files that are written, damaged and opened again. The memory tests
 * read pages by a view kept beside the container, while the file tests go through Open and
 * MakeFile and close a container before its file is judged as a whole, since closing saves what is
 * pending. Expected results come from independent sources: a plain directory scan for page
 * placement, a map from address to bytes for contents, and a writable container for read-only
 * lookups. Tests that provoke errors often end by probing the engine lock from another thread,
 * because a lock left held would block other users. The random generators have fixed seeds, so a
 * failing step number can be reproduced.
 */
#include "engine/storage/packet_container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/orb_lock.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)

// Eight bytes long, which gives the numbers traced below: the signature packet holds 9 bytes with
// its length byte, and the system page uses 1039 bytes. The bytes above 0x7F also show that the
// signature is compared and stored as raw bytes.
const std::string kCyrillicSignature = "\xC1\xE0\xE7\xE0 \xC7\xCE\xD0";

int64_t FileSize(const std::string& path) {
  struct stat st;
  // A file that cannot be examined gives -1, which equals no expected size, so the comparison
  // fails instead of passing by accident.
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// True when another thread can take the engine lock, i.e. no error path of
// this thread left it held. A stuck probe thread is abandoned.
bool EngineLockIsFree() {
  // The promise is shared with the thread because the thread is detached: if it is still stuck
  // when the wait below ends, this function returns and its locals go, yet the thread may still
  // call set_value later.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([done] {
    OrbLock();
    OrbUnlock();
    done->set_value();
  }).detach();
  // The future's destructor does not block here, since it comes from a promise and not from
  // std::async. That is why giving up after ten seconds really lets the test go on.
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// A memory container that keeps a view of its device's pages.
struct MemoryContainer {
  explicit MemoryContainer(TContainerList* list = nullptr) {
    auto device = std::make_unique<TMemoryPageDevice>();
    // The raw pointer has to be taken before the device is moved away. The container owns the
    // device from then on, so pages is valid only as long as container is.
    pages = device.get();
    container = std::make_unique<TPacketContainerV01>(0, std::move(device), list);
  }
  uint8_t* Page(int32_t n) { return pages->GetPage(n); }
  TMemoryPageDevice* pages;
  std::unique_ptr<TPacketContainerV01> container;
};

// The returned copy is built before the lock's destructor runs, so no pointer into the page
// outlives the lock. A missing slot has length 0 and gives an empty vector, which looks the same
// as a packet without bytes; errors from locking pass through to the caller.
Bytes ReadPacketBytes(TAbstractPacketContainer& c, int32_t address) {
  TPacketLock lock(&c, address, false);
  return Bytes(lock.Data(), lock.Data() + lock.Length());
}

class ContainerFileTest : public TempDirTest {
 protected:
  // Mode 0 opens read-only, while 1 and 2 open for writing; 3 makes a temporary file with a
  // numbered name, and adding 4 starts the file empty.
  static std::unique_ptr<TPacketContainerV01> Open(const std::string& path, int32_t mode,
                                                   TContainerList* list = nullptr) {
    // The id is 0 so that the container is never entered in the list. The list then supplies only
    // the signature, and the returned pointer stays the sole owner; with another id both would own
    // it.
    return std::make_unique<TPacketContainerV01>(
        0, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path), list);
  }

  // A new, closed container file holding one 100-byte packet (4097) and
  // `pages` >= 3 pages in all, the rest whole-page packets. Returns its bytes.
  Bytes MakeFile(const std::string& path, int32_t pages = 3, TContainerList* list = nullptr) {
    // Table-driven tests call this again with the same path. Without the removal the old file
    // would be opened with its packets in place, and the first new packet would not get address
    // 4097.
    std::filesystem::remove(path);
    auto c = Open(path, 2, list);
    Bytes small(100, 0x5A);
    EXPECT_EQ(c->NewPacket(100, small.data()), 4097);
    // A packet of 8192 bytes takes a page of its own, so each turn of the loop adds one page.
    // After the small packet there are already three pages (0 to 2), so for 3 the loop does not
    // run and for 5 it fills pages 3 and 4.
    Bytes whole(8192, 0xA5);
    while (c->PageCount() < pages) c->NewPacket(8192, whole.data());
    // Closing saves the pages and the page count; the bytes read next would otherwise not be those
    // of a finished file.
    c.reset();
    return ReadAll(path);
  }
};

// ---------------------------------------------------------------------------
// File format of a new container

TEST(ContainerFormat, NewContainerSystemPage) {
  // The signature field is what the list is built with. In the case without a list it only serves
  // to name the expected text, and an empty one stands for the built-in banner.
  struct Case {
    const char* name;
    bool withList;
    std::string signature;
  };
  const Case cases[] = {
      {"code page 1251 signature", true, kCyrillicSignature},
      {"no list: built-in banner", false, BuiltInBanner()},
      {"empty list signature: built-in banner", true, ""},
  };
  // The length must fit the single length byte in front of the signature. With 77 bytes the system
  // page uses 77 + 1031 = 1108 bytes.
  ASSERT_EQ(BuiltInBanner().size(), 77u);
  EXPECT_EQ(BuiltInBanner().substr(0, 2), "\r\n");
  EXPECT_EQ(BuiltInBanner().substr(75), "\r\n");
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TContainerList list(tc.signature);
    MemoryContainer m(tc.withList ? &list : nullptr);
    TPacketContainerV01& c = *m.container;
    const std::string& sig = tc.signature.empty() ? BuiltInBanner() : tc.signature;
    const auto sigLen = static_cast<uint16_t>(sig.size());

    EXPECT_EQ(c.PageCount(), 2);
    EXPECT_EQ(m.pages->GetPageCount(), 2);
    // The page count stored in page 0 may lag behind PageCount while the container is open, so it
    // is looked at only after a flush.
    c.Flush();
    const uint8_t* page0 = m.Page(0);
    EXPECT_EQ(Get16(page0), 0);
    EXPECT_EQ(Get32(page0 + 2), 2);
    EXPECT_EQ(Get16(page0 + 6), 0);
    // Directory entry 1: reserved 0, used bytes, tag 1.
    EXPECT_EQ(Get32(page0 + 8), 0);
    // The 1031 bytes beside the signature are 3 for the first header, 1 for the length byte, 3 for
    // the second header and 1024 for the 256 parameters of 4 bytes.
    EXPECT_EQ(Get16(page0 + 12), sigLen + 1031);
    EXPECT_EQ(Get16(page0 + 14), kTagSystem);
    EXPECT_EQ(c.PageUsed(1), sigLen + 1031);
    EXPECT_EQ(c.PageTag(1), kTagSystem);

    // The vector is first filled with the length value throughout; the copy then overwrites
    // everything but byte 0, leaving the length followed by the signature.
    Bytes prefixed(sig.size() + 1, static_cast<uint8_t>(sigLen));
    std::copy(sig.begin(), sig.end(), prefixed.begin() + 1);
    EXPECT_EQ(ReadPacketBytes(c, 1 * 2048 + 1), prefixed);
    EXPECT_EQ(ReadPacketBytes(c, 1 * 2048 + 2), Bytes(1024, 0));
    // The raw chain: slot 1 header, signature, slot 2 header, 1024 zeros, end byte.
    const uint8_t* page1 = m.Page(1);
    EXPECT_EQ(page1[0], 1);
    EXPECT_EQ(Get16(page1 + 1), sigLen + 1);
    // The second header follows the first header and its data: for the 8-byte signature that is
    // offset 3 + 9 = 12, and the end byte comes at 12 + 3 + 1024 = 1039, the used count of the
    // page.
    EXPECT_EQ(page1[3 + sigLen + 1], 2);
    EXPECT_EQ(Get16(page1 + 3 + sigLen + 2), 1024);
    EXPECT_EQ(page1[sigLen + 1031], 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(c.GetParam(i), 0) << i;
  }
}

TEST(ContainerFormat, PacketAddressesAndSizes) {
  MemoryContainer m;
  TPacketContainerV01& c = *m.container;
  std::mt19937 rng(7);
  Bytes a = RandomBytes(rng, 100), b = RandomBytes(rng, 100);
  // Pages 0 and 1 are the directory and the system page, so the first packet lands in page 2, slot
  // 1: 2 * 2048 + 1 = 4097.
  EXPECT_EQ(c.NewPacket(100, a.data()), 4097);
  EXPECT_EQ(c.NewPacket(100, b.data()), 4098);
  // Used bytes count the 3-byte headers but not the end byte: 2 * (3 + 100) = 206. The second
  // header therefore starts at 103 and the end byte sits at 206.
  EXPECT_EQ(c.PageUsed(2), 206);
  EXPECT_EQ(c.PageTag(2), kTagShared);
  // Headers: low slot byte, then length with the slot's high bits in bits 13-15.
  EXPECT_EQ(m.Page(2)[0], 1);
  EXPECT_EQ(Get16(m.Page(2) + 1), 100);
  EXPECT_EQ(m.Page(2)[103], 2);
  EXPECT_EQ(m.Page(2)[206], 0);
  EXPECT_EQ(ReadPacketBytes(c, 4097), a);
  EXPECT_EQ(ReadPacketBytes(c, 4098), b);
  // A slot the page does not hold reads as length 0.
  EXPECT_EQ(ReadPacketBytes(c, 4099).size(), 0u);

  // Whole-page packets encode their length in the slot.
  int32_t page = 3;
  // Size and page advance together because a whole-page packet cannot share: 8189 goes to page 3
  // with slot 2043, and 8192 to page 6 with slot 2046. Such a page has no header at all, so the
  // slot is the only record of the length.
  for (int32_t size = 8189; size <= 8192; ++size, ++page) {
    SCOPED_TRACE(size);
    Bytes data = RandomBytes(rng, size);
    int32_t address = c.NewPacket(size, data.data());
    EXPECT_EQ(address, page * 2048 + 2043 + (size - 8189));
    EXPECT_EQ(c.PageTag(page), kTagWholePage);
    EXPECT_EQ(c.PageUsed(page), 8192);
    EXPECT_EQ(ReadPacketBytes(c, address), data);
  }
  // The largest shared packet still goes to a shared page, here a new one.
  Bytes big = RandomBytes(rng, 8188);
  // Page 2 already uses 206 bytes, so the packet needs the new page 7. With its header it takes
  // 8191 bytes, leaving exactly one for the end byte.
  EXPECT_EQ(c.NewPacket(8188, big.data()), 7 * 2048 + 1);
  EXPECT_EQ(c.PageUsed(7), 8191);

  uint8_t* p = nullptr;
  EXPECT_ORB_ERROR(c.AllocPacket(8193, p), "Invalid packet size: 8193");
  // Pages 0 to 7 make 8, so the refused size has not used up a page.
  EXPECT_EQ(c.PageCount(), 8);
  // A size of zero creates nothing and gives address 0, the value that stands for no packet. The
  // null data pointer is allowed for the same reason.
  EXPECT_EQ(c.NewPacket(0, nullptr), 0);
  EXPECT_TRUE(EngineLockIsFree());
}

// A header's first byte is the low byte of the slot, and a zero there ends the chain. A packet in
// slot 256 would thus hide itself and everything after it, so allocation has to pass over that
// number.
TEST(ContainerFormat, SlotNumbersSkipZeroLowByte) {
  MemoryContainer m;
  TPacketContainerV01& c = *m.container;
  uint8_t byte = 0;
  std::vector<int32_t> addresses;
  for (int i = 0; i < 300; ++i) {
    byte = static_cast<uint8_t>(i);
    addresses.push_back(c.NewPacket(1, &byte));
  }
  // 255 slots below 256, then 257: slot 256 has a zero low byte.
  EXPECT_EQ(addresses[254], 2 * 2048 + 255);
  EXPECT_EQ(addresses[255], 2 * 2048 + 257);
  // One-byte packets take 4 bytes with their header, so the 256th header is at offset 1020. Slot
  // 257 is 0x101: the low byte is 1, and the high part 1 goes into bit 13 beside the length 1,
  // giving 8193.
  const uint8_t* header = m.Page(2) + 255 * 4;
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(Get16(header + 1), 1 | (1 << 13));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(ReadPacketBytes(c, addresses[i]), Bytes(1, i & 0xFF));
  // A freed slot is the lowest free one and is taken again.
  ASSERT_TRUE(c.FreePacket(addresses[10]));
  // Index 10 had slot 11. The highest slot in use is 301, as the numbers from 257 on are shifted
  // by the one passed over, so taking 302 instead would show up here.
  EXPECT_EQ(c.NewPacket(1, &byte), addresses[10]);
}

// Headers start at 0, 53 and 756. Freeing the middle packet moves the last one from 756 to 53; its
// address still holds because an address names a slot and not an offset. Pointers to data in the
// page, unlike addresses, do not survive a free.
TEST(ContainerFormat, FreeMovesFollowingPacketsDown) {
  MemoryContainer m;
  TPacketContainerV01& c = *m.container;
  std::mt19937 rng(11);
  Bytes a = RandomBytes(rng, 50), b = RandomBytes(rng, 700), d = RandomBytes(rng, 20);
  int32_t pa = c.NewPacket(50, a.data()), pb = c.NewPacket(700, b.data());
  int32_t pd = c.NewPacket(20, d.data());
  ASSERT_EQ(c.PageUsed(2), 53 + 703 + 23);
  EXPECT_TRUE(c.FreePacket(pb));
  EXPECT_EQ(c.PageUsed(2), 53 + 23);
  // The end byte must move along with the packets, otherwise the walk would run on into leftover
  // bytes behind the new end at 76.
  EXPECT_EQ(m.Page(2)[53 + 23], 0);
  EXPECT_EQ(ReadPacketBytes(c, pa), a);
  EXPECT_EQ(ReadPacketBytes(c, pd), d);  // moved, same address
  EXPECT_EQ(ReadPacketBytes(c, pb).size(), 0u);
  // Address 0 means no packet and is answered with false, whereas an address in an existing page
  // whose slot is missing gives true and changes nothing.
  EXPECT_FALSE(c.FreePacket(0));
  EXPECT_TRUE(c.FreePacket(pb));  // a missing slot leaves the page unchanged
  EXPECT_EQ(c.PageUsed(2), 53 + 23);
}

TEST(ContainerFormat, FreedPageIsReused) {
  struct Case {
    const char* name;
    // The size 8100 is chosen so that page 2 uses 8103 bytes and the next 100-byte packet cannot
    // fit beside it: 8103 + 103 is past 8192. That packet opens page 3, which then has plenty of
    // room.
    int32_t freedSize;     // only packet of page 2
    int32_t nextSize;      // allocated after freeing it
    bool sharedPageAfter;  // page 3 is a shared page with room
    int32_t expectedPage;
  };
  const Case cases[] = {
      {"shared freed, shared next", 100, 300, false, 2},
      {"shared freed, whole-page next", 100, 8192, false, 2},
      {"whole page freed, shared next", 8190, 10, false, 2},
      {"whole page freed, whole-page next", 8189, 8191, false, 2},
      {"shared page with room wins over a free page", 8100, 300, true, 3},
      {"whole-page packet never joins a shared page", 8100, 8189, true, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MemoryContainer m;
    TPacketContainerV01& c = *m.container;
    Bytes data(8192, 0x33);
    int32_t freed = c.NewPacket(tc.freedSize, data.data());
    ASSERT_EQ(PacketPage(freed), 2);
    int32_t other = c.NewPacket(tc.sharedPageAfter ? 100 : 8192, data.data());
    ASSERT_EQ(PacketPage(other), 3);
    // Removing the last packet of a page turns the page free for either kind: tag and used count
    // go back to 0 and its first byte ends the empty chain.
    ASSERT_TRUE(c.FreePacket(freed));
    EXPECT_EQ(c.PageTag(2), kTagFree);
    EXPECT_EQ(c.PageUsed(2), 0);
    EXPECT_EQ(m.Page(2)[0], 0);
    Bytes next(static_cast<size_t>(tc.nextSize), 0x77);
    int32_t address = c.NewPacket(tc.nextSize, next.data());
    EXPECT_EQ(PacketPage(address), tc.expectedPage);
    // The count stays at 4 in every case, so the packet was placed in an existing page and the
    // file did not grow.
    EXPECT_EQ(c.PageCount(), 4);
    EXPECT_EQ(ReadPacketBytes(c, address), next);
    EXPECT_EQ(c.PageTag(tc.expectedPage), tc.nextSize >= 8189 ? kTagWholePage : kTagShared);
  }
}

// Page 1024 would be next but has to describe its group, so growth by one packet adds two pages
// and the packet lands in page 1025.
TEST(ContainerFormat, SecondGroupStartsWithDirectoryPage) {
  MemoryContainer m;
  TPacketContainerV01& c = *m.container;
  Bytes whole(8192, 0x11);
  while (c.PageCount() < 1024) c.NewPacket(8192, whole.data());
  ASSERT_EQ(c.PageCount(), 1024);
  EXPECT_EQ(c.PageTag(1023), kTagWholePage);

  int32_t address = c.NewPacket(8192, whole.data());
  EXPECT_EQ(address, 1025 * 2048 + 2046);
  EXPECT_EQ(c.PageCount(), 1026);
  // Page 1025 is described by entry 1 of directory page 1024, whose own entry stays 0.
  const uint8_t* dir = m.Page(1024);
  EXPECT_EQ(Get32(dir), 0);
  EXPECT_EQ(Get32(dir + 4), 0);
  // Entries are 8 bytes with the used count at 4 and the tag at 6, so entry 1 of the directory
  // page has them at bytes 12 and 14.
  EXPECT_EQ(Get16(dir + 12), 8192);
  EXPECT_EQ(Get16(dir + 14), kTagWholePage);
  EXPECT_EQ(Get16(m.Page(0) + 1023 * 8 + 6), kTagWholePage);
  // The directory page is never taken as a free page.
  Bytes small(100, 0x22);
  // The directory page's own entry is all zero, which reads exactly like a free page. The search
  // must leave it out by its number; taking it would overwrite the entries of the whole group.
  EXPECT_EQ(c.NewPacket(100, small.data()), 1026 * 2048 + 1);
  EXPECT_ORB_ERROR(ReadPacketBytes(c, 1024 * 2048 + 1), "Invalid packet address: 2097153");
  EXPECT_ORB_ERROR(c.FreePacket(1024 * 2048 + 2046), "Invalid packet address: 2099198");
  EXPECT_EQ(ReadPacketBytes(c, 1026 * 2048 + 1), small);
  c.Flush();
  // Only page 0 stores a page count, and it covers all groups: pages 0 to 1026 make 1027.
  EXPECT_EQ(Get32(m.Page(0) + 2), 1027);
}

// The page a new packet must go to, found by scanning the directory entries
// in page order: the first page of the packet's kind with room, else the
// first free page, else a new page (after a new group's directory page).
int32_t ExpectedPage(TPacketContainerV01& c, int32_t size) {
  // A shared packet fits when used + 3 + size is at most 8192, written here as used + size <=
  // 8189. For whole-page packets the need of 8190 exceeds that limit even with 0 used bytes, so a
  // page of that kind is never joined and the search falls through to a free or a new page.
  const bool shared = size < 8189;
  const uint16_t tag = shared ? kTagShared : kTagWholePage;
  const int32_t need = shared ? size : 8190;
  int32_t firstFree = -1;
  for (int32_t p = 1; p < c.PageCount(); ++p) {
    // A directory page has entry 0 of its group, whose tag equals the free tag, so it would be
    // mistaken for a free page.
    if (p % kGroupPages == 0) continue;
    if (c.PageTag(p) == tag && c.PageUsed(p) + need <= 8189) return p;
    if (c.PageTag(p) == kTagFree && firstFree < 0) firstFree = p;
  }
  if (firstFree >= 0) return firstFree;
  // With 1024 pages the next number, 1024, goes to the new directory page and the packet to 1025;
  // with 1026 pages it is simply 1026.
  return c.PageCount() % kGroupPages == 0 ? c.PageCount() + 1 : c.PageCount();
}

// The container keeps an index instead of scanning, and the index must pick the very page a scan
// would. Thousands of mixed allocations and frees check it after each kind of change to an entry.
TEST(ContainerFormat, PageChoiceFollowsTheScanOrder) {
  TPacketContainerV01 c(0, std::make_unique<TMemoryPageDevice>(), nullptr);
  std::mt19937 rng(7);
  std::vector<int32_t> live;
  const Bytes data(kPageSize, 0x5A);
  for (int step = 0; step < 6000; ++step) {
    // Grow past the first group with whole pages, then churn with frees.
    bool allocate = live.empty() || rng() % 100 < (step < 3000 ? 80 : 45);
    if (allocate) {
      int32_t size;
      switch (rng() % 4) {
        // The four size ranges aim at different decisions: 8189 to 8192 need a page of their own,
        // 1 to 40 fill small gaps, 1000 to 4999 make pages partly full, and 4000 to 8188 mostly
        // take a page nearly alone.
        case 0:
          size = 8189 + static_cast<int32_t>(rng() % 4);
          break;
        case 1:
          size = 1 + static_cast<int32_t>(rng() % 40);
          break;
        case 2:
          size = 1000 + static_cast<int32_t>(rng() % 4000);
          break;
        default:
          size = 4000 + static_cast<int32_t>(rng() % 4189);
          break;
      }
      // The scan has to come before the allocation, since the new packet changes the very entries
      // it looks at.
      int32_t expected = ExpectedPage(c, size);
      int32_t address = c.NewPacket(size, data.data());
      ASSERT_EQ(PacketPage(static_cast<uint32_t>(address)), expected) << "step " << step;
      live.push_back(address);
    } else {
      size_t i = rng() % live.size();
      c.FreePacket(live[i]);
      // Order in the list does not matter, so the gap is filled with the last address, which
      // avoids moving the rest.
      live[i] = live.back();
      live.pop_back();
    }
  }
  // More than 1025 pages means that the run really passed into the second group; otherwise the
  // step over the directory page would have gone untested.
  EXPECT_GT(c.PageCount(), kGroupPages + 1);
}

TEST(ContainerFormat, ReplacePacket) {
  MemoryContainer m;
  TPacketContainerV01& c = *m.container;
  std::mt19937 rng(3);
  Bytes first = RandomBytes(rng, 200), keep = RandomBytes(rng, 30);
  int32_t address = c.NewPacket(200, first.data());
  int32_t neighbour = c.NewPacket(30, keep.data());

  Bytes same = RandomBytes(rng, 200);
  int32_t before = address;
  c.ReplacePacket(address, 200, same.data());
  EXPECT_EQ(address, before);  // same length: in place
  EXPECT_EQ(ReadPacketBytes(c, address), same);

  Bytes longer = RandomBytes(rng, 8190);
  c.ReplacePacket(address, 8190, longer.data());
  // A length of 8190 is encoded as slot 2043 + 1 = 2044. Another length means another address
  // here, which is why the address is passed by reference and the caller must store the new value.
  EXPECT_EQ(PacketSlot(static_cast<uint32_t>(address)), 2044);
  EXPECT_EQ(ReadPacketBytes(c, address), longer);
  // What remains in page 2 is the neighbour: 3 + 30 bytes.
  EXPECT_EQ(c.PageUsed(2), 33);  // the old packet is gone from its page
  EXPECT_EQ(ReadPacketBytes(c, neighbour), keep);

  // Replacing by zero bytes frees the packet and sets the address to 0. The whole-page packet was
  // alone in page 3, so that page becomes free.
  c.ReplacePacket(address, 0, nullptr);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(c.PageTag(3), kTagFree);

  Bytes fresh = RandomBytes(rng, 5);
  c.ReplacePacket(address, 5, fresh.data());  // from no packet
  EXPECT_NE(address, 0);
  EXPECT_EQ(ReadPacketBytes(c, address), fresh);
}

// Ownership goes both ways: a container with an id other than 0 belongs to its list, yet may be
// deleted earlier and then takes itself out, so the list does not delete it again.
TEST(ContainerFormat, ListEntryAndOwnership) {
  TContainerList list(kCyrillicSignature);
  auto device = std::make_unique<TMemoryPageDevice>();
  auto* c = new TPacketContainerV01(3, std::move(device), &list);
  EXPECT_EQ(list.Get(3), c);
  EXPECT_EQ(c->ContainerId(), 3);
  delete c;
  EXPECT_EQ(list.Get(3), nullptr);
  // A container that fails to open is not entered.
  EXPECT_ORB_ERROR(TPacketContainerV01(4, std::make_unique<TMemoryPageDevice>(4096), &list),
                   "Invalid device page size: 4096 but not 8192");
  EXPECT_EQ(list.Get(4), nullptr);
  // Id 0 is never entered; an entered container is destroyed with its list.
  TPacketContainerV01 unlisted(0, std::make_unique<TMemoryPageDevice>(), &list);
  EXPECT_EQ(list.Get(0), nullptr);
  // The result is dropped on purpose: the list is the owner and destroys the container at the end
  // of the test.
  new TPacketContainerV01(5, std::make_unique<TMemoryPageDevice>(), &list);
  EXPECT_NE(list.Get(5), nullptr);
  EXPECT_TRUE(EngineLockIsFree());
}

// ---------------------------------------------------------------------------
// File-backed containers

TEST_F(ContainerFileTest, ParametersAndPacketsSurviveReopen) {
  const std::string path = Path("params.db1");
  TContainerList list(kCyrillicSignature);
  std::mt19937 rng(5);
  Bytes packet = RandomBytes(rng, 3000);
  int32_t address;
  {
    auto c = Open(path, 2, &list);
    address = c->NewPacket(3000, packet.data());
    c->SetParam(1, address);
    c->SetParam(25, 6);
    c->SetParam(255, -7);
    // A parameter is visible to GetParam at once, while the copy in system packet 2 is checked
    // only after the flush that saves it.
    EXPECT_EQ(c->GetParam(25), 6);
    c->Flush();
    // Parameter i sits at byte 4 * i of system packet 2.
    Bytes params = ReadPacketBytes(*c, 1 * 2048 + 2);
    ASSERT_EQ(params.size(), 1024u);
    EXPECT_EQ(Get32(params.data() + 4), address);
    EXPECT_EQ(Get32(params.data() + 100), 6);
    EXPECT_EQ(Get32(params.data() + 1020), -7);
    EXPECT_EQ(c->GetFileName(), path);
    c->SetParam(2, 9);  // saved by the flush of the destruction
  }
  // Directory, system page and one shared page: the growth while open leaves no extra room at the
  // end of the closed file.
  EXPECT_EQ(FileSize(path), 3 * kPageSize);
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    auto c = Open(path, mode, &list);
    EXPECT_EQ(c->CanWrite(), mode != 0);
    EXPECT_EQ(c->PageCount(), 3);
    EXPECT_EQ(c->GetParam(1), address);
    EXPECT_EQ(c->GetParam(2), 9);
    EXPECT_EQ(c->GetParam(25), 6);
    EXPECT_EQ(c->GetParam(255), -7);
    EXPECT_EQ(c->GetParam(0), 0);
    EXPECT_EQ(ReadPacketBytes(*c, address), packet);
  }
  // Bit 2 starts the file empty.
  {
    auto c = Open(path, 4 | 2, &list);
    EXPECT_EQ(c->PageCount(), 2);
    EXPECT_EQ(c->GetParam(25), 0);
  }
  EXPECT_EQ(FileSize(path), 2 * kPageSize);
}

TEST_F(ContainerFileTest, FailedWritableOpenRemovesOnlyTheFileItCreated) {
  const std::string fresh = Path("fresh.db1");
  // The wrong page size is noticed by the container after the device has already created the file,
  // so the failed open has to take the file away again.
  EXPECT_ORB_ERROR(
      TPacketContainerV01(0, std::make_unique<TMapFilePageDevice>(4096, 2, fresh), nullptr),
      "Invalid device page size: 4096 but not 8192");
  EXPECT_FALSE(std::filesystem::exists(fresh));

  const std::string existing = Path("existing.db1");
  // Made without a list, this file carries the built-in banner. The other list's signature is
  // refused, and the last open, again without a list, succeeds only if the failed one has released
  // the file.
  const Bytes before = MakeFile(existing);
  TContainerList other("another signature");
  EXPECT_ORB_ERROR(Open(existing, 2, &other), "Invalid DB file signature");
  EXPECT_EQ(ReadAll(existing), before);
  EXPECT_NE(Open(existing, 2), nullptr);  // not left locked
}

// The file size limit stands in for a full disk: growing the file fails
// the same way, with an error instead of a fault on a write into the mapping.
TEST_F(ContainerFileTest, AFullDiskIsAnErrorAndLosesNothingWritten) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
  // the system call fail with an error code that the container can turn into its own error.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const std::string path = Path("full.db1");
  std::vector<std::pair<int32_t, uint8_t>> written;
  std::string error;
  {
    auto c = Open(path, 2);
    struct rlimit small = saved;
    // Six MiB hold 768 pages, well below the 2000 packets tried, so the loop is bound to reach the
    // limit.
    small.rlim_cur = 6 * 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 2000 && error.empty(); ++i) {
      Bytes page(8192, static_cast<uint8_t>(i));
      try {
        // NewPacket runs before the element is added, so a packet whose allocation raised an error
        // is not recorded as written.
        written.emplace_back(c->NewPacket(8192, page.data()), static_cast<uint8_t>(i));
      } catch (const EOrbError& e) {
        error = e.what();
      }
    }
    EXPECT_TRUE(EngineLockIsFree());  // the failed allocation released the lock
    // The parameter lives in the system page, which exists already, so saving it on close needs no
    // further growth.
    c->SetParam(5, 55);
  }  // closes cleanly within the limit
  // Limit and signal handling belong to the whole process; left in place they would affect the
  // tests that follow.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, "File too large");
  ASSERT_GT(written.size(), 100u);
  auto ro = Open(path, 0);
  EXPECT_EQ(ro->GetParam(5), 55);
  for (auto [address, fill] : written) {
    TPacketLock lock(ro.get(), address, false);
    ASSERT_EQ(lock.Length(), 8192);
    // The last byte is checked because it is the first to be lost if a page was only partly
    // stored.
    ASSERT_EQ(lock.Data()[8191], fill);
  }
}

TEST_F(ContainerFileTest, WritableFileEndsAtWholePages) {
  struct Case {
    const char* name;
    int32_t tail;      // bytes after the whole pages before opening
    int32_t appended;  // pages appended while open
  };
  const Case cases[] = {
      {"unchanged", 0, 0},
      {"pages appended", 0, 3},
      {"partial tail, unchanged", 100, 0},
      {"partial tail, pages appended", 5000, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = Path("whole.db1");
    Bytes file = MakeFile(path, 3);
    // Tails of 100 and 5000 bytes are both less than a page, so they do not add to the page count;
    // the filler 0xEE differs from zeros and from packet contents.
    file.resize(file.size() + static_cast<size_t>(tc.tail), 0xEE);
    WriteAll(path, file);
    int32_t pages;
    {
      auto c = Open(path, 1);
      Bytes whole(8192, 0x44);
      for (int i = 0; i < tc.appended; ++i) c->NewPacket(8192, whole.data());
      pages = c->PageCount();
      EXPECT_EQ(pages, 3 + tc.appended);
    }
    // Bytes after the last whole page do not survive a writable open and close: three pages plus
    // 5000 bytes and two new packets end at exactly 5 * 8192 = 40960.
    EXPECT_EQ(FileSize(path), int64_t{pages} * kPageSize);
    auto c = Open(path, 0);
    EXPECT_EQ(c->PageCount(), pages);
  }
}

TEST_F(ContainerFileTest, WritesOnReadOnlyContainerFail) {
  const std::string path = Path("ro.db1");
  const Bytes before = MakeFile(path, 3);
  auto c = Open(path, 0);
  ASSERT_FALSE(c->CanWrite());
  const std::string message = "Try to modify ReadOnly TPacketContainerV01";
  uint8_t* p = nullptr;
  // The address is passed by reference below; its later check shows that a refused replacement
  // leaves the caller's variable alone.
  int32_t address = 4097;
  Bytes data(100, 1);
  EXPECT_ORB_ERROR(c->AllocPacket(10, p), message);
  EXPECT_ORB_ERROR(c->NewPacket(10, data.data()), message);
  EXPECT_ORB_ERROR(c->FreePacket(4097), message);
  EXPECT_ORB_ERROR(c->ReplacePacket(address, 100, data.data()), message);
  // When the lock's constructor fails its destructor does not run, so nothing in TPacketLock would
  // release the engine lock. LockPacket has to do so itself before raising the error, and the
  // probe at the end of the test relies on it.
  EXPECT_ORB_ERROR(TPacketLock(c.get(), 4097, true), message);
  EXPECT_ORB_ERROR(c->SetParam(3, 1), message);
  c->SetParam(3, 0);  // unchanged value: nothing to write
  EXPECT_EQ(address, 4097);
  EXPECT_EQ(ReadPacketBytes(*c, 4097), Bytes(100, 0x5A));
  EXPECT_TRUE(EngineLockIsFree());
  c.reset();
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(ContainerFileTest, ReadOnlyOpenLeavesFileUntouched) {
  const std::string path = Path("untouched.db1");
  const Bytes before = MakeFile(path, 4);
  // Back-date the times so that any access or change would show.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st0;
  ASSERT_EQ(::stat(path.c_str(), &st0), 0);
  {
    auto c = Open(path, 0);
    EXPECT_EQ(ReadPacketBytes(*c, 4097), Bytes(100, 0x5A));
    EXPECT_EQ(ReadPacketBytes(*c, 3 * 2048 + 2046), Bytes(8192, 0xA5));
    EXPECT_EQ(c->GetParam(7), 0);
    c->Flush();
  }
  struct stat st1;
  // The times are taken before ReadAll opens the file, because that read could change the access
  // time itself.
  ASSERT_EQ(::stat(path.c_str(), &st1), 0);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(st1.st_size, st0.st_size);
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
  EXPECT_EQ(st1.st_atim.tv_sec, st0.st_atim.tv_sec);
}

TEST_F(ContainerFileTest, FileLocking) {
  struct Case {
    int32_t first, second;
    bool secondOpens;
  };
  // Readers share the file, but a writer excludes both readers and writers, whichever comes first.
  // Both opens happen in this one process, so the lock has to belong to the opened file and not to
  // the process.
  const Case cases[] = {{0, 0, true}, {0, 2, false}, {2, 0, false}, {2, 1, false}};
  const std::string path = Path("lock.db1");
  MakeFile(path, 3);
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.first << " then " << tc.second);
    auto first = Open(path, tc.first);
    if (tc.secondOpens) {
      auto second = Open(path, tc.second);
      EXPECT_EQ(second->PageCount(), 3);
    } else {
      EXPECT_ORB_ERROR(Open(path, tc.second), "The file is in use by another process");
    }
  }
  // The refused opens, including those for writing, have neither cut nor extended the file.
  EXPECT_EQ(FileSize(path), 3 * kPageSize);
}

TEST_F(ContainerFileTest, TemporaryFiles) {
  const std::string prefix = Path("scratch_");
  // In mode 3 the path is only a prefix; the container adds the lowest two-digit number not in
  // use, and the file is deleted when its container is destroyed.
  auto first = Open(prefix, 3);
  auto second = Open(prefix, 3);
  EXPECT_EQ(first->GetFileName(), prefix + "00");
  EXPECT_EQ(second->GetFileName(), prefix + "01");
  EXPECT_TRUE(std::filesystem::exists(prefix + "00"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "01"));
  EXPECT_TRUE(first->CanWrite());
  Bytes data(5000, 0x21);
  int32_t address = first->NewPacket(5000, data.data());
  EXPECT_EQ(ReadPacketBytes(*first, address), data);
  EXPECT_EQ(second->PageCount(), 2);
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(prefix + "00"));
  // The freed name is taken again.
  auto third = Open(prefix, 3 | 4);
  EXPECT_EQ(third->GetFileName(), prefix + "00");
  third.reset();
  second.reset();
  EXPECT_FALSE(std::filesystem::exists(prefix + "00"));
  EXPECT_FALSE(std::filesystem::exists(prefix + "01"));
}

// The largest file: 131072 pages, all taken. Sparse, so cheap to build.
TEST_F(ContainerFileTest, FullFileRefusesNewPage) {
  const std::string path = Path("full.db1");
  Bytes head = MakeFile(path, 3);
  {
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Extending to 131072 * 8192 bytes gives a file of 1 GiB in length, but only the directory
    // pages written below take up room where the file system supports holes.
    ASSERT_EQ(::ftruncate(fd, int64_t{kMaxPages} * kPageSize), 0);
    Bytes dir(kPageSize, 0);
    for (int32_t group = 0; group < kMaxPages / kGroupPages; ++group) {
      std::fill(dir.begin(), dir.end(), 0);
      // Page 0 keeps the original entries for itself and the system page, so the entries written
      // below start at 2 in this group. In the other groups they start at 1, after the directory
      // page's own entry, which stays zero.
      if (group == 0) std::copy(head.begin(), head.begin() + kPageSize, dir.begin());
      for (int32_t j = group == 0 ? 2 : 1; j < kGroupPages; ++j) {
        Put16(dir.data() + j * 8 + 4, 8192);
        Put16(dir.data() + j * 8 + 6, kTagWholePage);
      }
      // The stored count must match the length of the file, or a writable open would repair it and
      // cut off pages.
      if (group == 0) Put32(dir.data() + 2, kMaxPages);
      ASSERT_EQ(::pwrite(fd, dir.data(), dir.size(), int64_t{group} * kGroupPages * kPageSize),
                static_cast<ssize_t>(dir.size()));
    }
    ::close(fd);
  }
  auto c = Open(path, 2);
  EXPECT_EQ(c->PageCount(), kMaxPages);
  Bytes data(8192, 1);
  EXPECT_ORB_ERROR(c->NewPacket(8192, data.data()), "Container file is full: 131072 pages");
  EXPECT_ORB_ERROR(c->NewPacket(10, data.data()), "Container file is full: 131072 pages");
  EXPECT_EQ(c->PageCount(), kMaxPages);
  // The last page can still be freed and taken again.
  EXPECT_TRUE(c->FreePacket((kMaxPages - 1) * 2048 + 2046));
  // The last page changes its kind from whole-page to shared and gets a packet in slot 1. A full
  // file thus refuses only new pages; freed ones can still be used.
  EXPECT_EQ(c->NewPacket(10, data.data()), (kMaxPages - 1) * 2048 + 1);
  EXPECT_TRUE(EngineLockIsFree());
}

// ---------------------------------------------------------------------------
// Damaged files: each is refused with its message, never read out of bounds.

TEST_F(ContainerFileTest, DamagedFilesAreRefused) {
  const std::string path = Path("good.db1");
  TContainerList list(kCyrillicSignature);
  const Bytes good = MakeFile(path, 3, &list);
  const auto sigLen = static_cast<int32_t>(kCyrillicSignature.size());
  // For the 8-byte signature this is 8192 + 3 + 9 = 8204. The damage functions below use it to
  // change the slot number at +0 or the length at +1.
  const int32_t slot2 = kPageSize + 3 + sigLen + 1;  // header of system packet 2

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int32_t mode;
    // An empty message marks damage that is tolerated: the file must then open with its three
    // pages and its packet readable.
    std::string message;
  };
  const Case cases[] = {
      {"empty file", [](Bytes& f) { f.clear(); }, 0,
       "File opened in ReadOnly mode is empty: " + Path("bad.db1")},
      {"cut to two pages", [](Bytes& f) { f.resize(2 * kPageSize); }, 0,
       "Try to open corrupted DB file in ReadOnly mode"},
      {"stored count too small", [](Bytes& f) { Put32(f.data() + 2, 2); }, 0,
       "Try to open corrupted DB file in ReadOnly mode"},
      {"partial tail after the whole pages", [](Bytes& f) { f.resize(f.size() + 10); }, 0, ""},
      {"stored count counts the partial tail",
       [](Bytes& f) {
         f.resize(f.size() + 10);
         // Ten extra bytes do no harm by themselves, but counting them as a fourth page does,
         // since only three whole pages are there.
         Put32(f.data() + 2, 4);
       },
       0, "Try to open corrupted DB file in ReadOnly mode"},
      {"only page 0",
       [](Bytes& f) {
         f.resize(kPageSize);
         Put32(f.data() + 2, 1);
       },
       0, "Corrupted system packet"},
      {"other signature text", [](Bytes& f) { f[kPageSize + 4] ^= 1; }, 0,
       "Invalid DB file signature"},
      {"other signature text, writable", [](Bytes& f) { f[kPageSize + 4] ^= 1; }, 2,
       "Invalid DB file signature"},
      {"signature length byte", [](Bytes& f) { f[kPageSize + 3] = 7; }, 0,
       "Invalid DB file signature"},
      {"signature packet in slot 3", [](Bytes& f) { f[kPageSize] = 3; }, 0,
       "Invalid DB file signature"},
      {"system packet 2 of 1000 bytes", [=](Bytes& f) { Put16(f.data() + slot2 + 1, 1000); }, 0,
       "Corrupted system packet"},
      {"system packet 2 of 1000 bytes, writable",
       [=](Bytes& f) { Put16(f.data() + slot2 + 1, 1000); }, 2, "Corrupted system packet"},
      {"system packet 2 missing", [=](Bytes& f) { f[slot2] = 4; }, 0, "Corrupted system packet"},
      {"system packet 2 missing, writable", [=](Bytes& f) { f[slot2] = 4; }, 2,
       "Cannot allocate system packet"},
      {"system chain runs past its page", [](Bytes& f) { Put16(f.data() + kPageSize + 1, 8190); },
       0, "Corrupted packet chain in page 1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string bad = Path("bad.db1");
    Bytes file = good;
    tc.damage(file);
    WriteAll(bad, file);
    if (tc.message.empty()) {
      auto c = Open(bad, tc.mode, &list);
      EXPECT_EQ(c->PageCount(), 3);
      EXPECT_EQ(ReadPacketBytes(*c, 4097), Bytes(100, 0x5A));
    } else {
      EXPECT_ORB_ERROR(Open(bad, tc.mode, &list), tc.message);
    }
    // A failed open keeps no lock on the file.
    int fd = ::open(bad.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An exclusive lock that must not wait succeeds only when nobody else holds one, so a
    // descriptor left open by a failed constructor would be noticed. In the tolerated case the
    // container has already been closed at the end of its block.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    if (tc.mode == 0) {
      EXPECT_EQ(ReadAll(bad), file);
    }
  }
  // A banner file is not a file of this signature, and the other way round.
  EXPECT_ORB_ERROR(Open(path, 0), "Invalid DB file signature");
  // Both directions are tried: the list's file opened without a list, and the banner file opened
  // with one.
  MakeFile(Path("banner.db1"), 3);
  EXPECT_ORB_ERROR(Open(Path("banner.db1"), 0, &list), "Invalid DB file signature");
  EXPECT_ORB_ERROR(Open(Path("missing.db1"), 0), std::strerror(ENOENT));
  EXPECT_ORB_ERROR(Open(Path("no/such/dir.db1"), 2), std::strerror(ENOENT));
  // A read-only open must not create the file it fails to find.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.db1")));
  EXPECT_ORB_ERROR(TPacketContainerV01(0, std::make_unique<TMemoryPageDevice>(4096), nullptr),
                   "Invalid device page size: 4096 but not 8192");
  EXPECT_TRUE(EngineLockIsFree());
}

TEST_F(ContainerFileTest, DamagedPagesRaiseOnAccess) {
  const std::string path = Path("pages.db1");
  Bytes file = MakeFile(path, 3);
  // Page 2: the 100-byte packet in slot 1, then a header whose data runs past the page.
  const int32_t base = 2 * kPageSize;
  // The first packet ends at 3 + 100 = 103, where the end byte was. A header placed there with
  // length 8100 would end at 103 + 3 + 8100 = 8206, past the page's 8192 bytes.
  file[base + 103] = 2;
  Put16(file.data() + base + 104, 8100);
  WriteAll(path, file);
  for (int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    auto c = Open(path, mode);
    EXPECT_ORB_ERROR(ReadPacketBytes(*c, 2 * 2048 + 2), "Corrupted packet chain in page 2");
    // Slot 3 does not exist, but the walk must pass the damaged header to find that out, so it
    // raises the error and does not report length 0.
    EXPECT_ORB_ERROR(ReadPacketBytes(*c, 2 * 2048 + 3), "Corrupted packet chain in page 2");
    EXPECT_ORB_ERROR(ReadPacketBytes(*c, 100 * 2048 + 1), "Page index out of range: 100");
    // Address 1 is slot 1 of page 0, a directory page, which holds no packets.
    EXPECT_ORB_ERROR(ReadPacketBytes(*c, 1), "Invalid packet address: 1");
    uint8_t buffer[16];
    EXPECT_ORB_ERROR(c->ReadPacket(4 * 2048 + 2046, 16, buffer), "Page index out of range: 4");
    if (mode != 0) {
      EXPECT_ORB_ERROR(c->FreePacket(2 * 2048 + 2), "Corrupted packet chain in page 2");
      EXPECT_ORB_ERROR(c->FreePacket(100 * 2048 + 1), "Page index out of range: 100");
      // Adding a packet to the damaged page walks its chain too.
      Bytes data(10, 1);
      // The directory still says 103 used bytes, so page 2 is chosen as having room; the damage
      // shows only when the chain is walked for a free slot.
      EXPECT_ORB_ERROR(c->NewPacket(10, data.data()), "Corrupted packet chain in page 2");
    }
    EXPECT_TRUE(EngineLockIsFree());
  }
}

// What a lookup of the address gives: the packet's bytes, or the error text.
std::string LookUp(TAbstractPacketContainer& c, int32_t address) {
  // The prefixes keep the two outcomes apart, so packet bytes that happen to equal an error text
  // cannot be taken for an error. A bare "ok:" stands for a missing slot or an empty packet.
  std::string out;
  const std::string error = ErrorOf([&] {
    Bytes b = ReadPacketBytes(c, address);
    out = "ok:" + std::string(b.begin(), b.end());
  });
  return error.empty() ? out : "error:" + error;
}

// A read-only container remembers what it saw of a page's chain; every
// lookup, in any order and repeated, must give what a writable container,
// which walks the chain from its start each time, gives for the same bytes.
TEST_F(ContainerFileTest, ReadOnlyLookupsMatchTheFullWalk) {
  const std::string path = Path("slots.db1");
  const int32_t base = 2 * kPageSize;  // page 2: slot 1 of 100 bytes, then the packets below
  {
    Bytes made = MakeFile(path, 3);
    auto c = Open(path, 2);
    std::mt19937 rng(7);
    std::vector<int32_t> addresses;
    for (int i = 0; i < 300; ++i) {
      // Sizes up to 20 keep everything in page 2: at most 103 + 300 * 23 = 7003 bytes. Reaching
      // beyond 255 slots brings the slot's high bits into play as well.
      const Bytes data = RandomBytes(rng, 1 + static_cast<int32_t>(rng() % 20));
      addresses.push_back(c->NewPacket(static_cast<int32_t>(data.size()), data.data()));
    }
    // Frees move the later packets down and leave slots missing in between.
    for (size_t i = 0; i < addresses.size(); i += 3) c->FreePacket(addresses[i]);
    ASSERT_EQ(PacketPage(static_cast<uint32_t>(addresses.back())), 2);
  }
  const Bytes good = ReadAll(path);
  // Offset of the n-th header of page 2's chain.
  auto header = [&](const Bytes& f, int n) {
    int32_t o = 0;
    // The mask keeps the 13 length bits; the upper three belong to the slot number and would send
    // the step far past the next header.
    for (int i = 0; i < n; ++i) o += 3 + (Get16(f.data() + base + o + 1) & 0x1FFF);
    return o;
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"intact", [](Bytes&) {}},
      {"a slot listed twice", [&](Bytes& f) { f[base + header(f, 40)] = f[base + header(f, 10)]; }},
      {"chain runs past the page halfway",
       [&](Bytes& f) { Put16(f.data() + base + header(f, 100) + 1, 8000); }},
      {"chain of one packet filling the page",
       [&](Bytes& f) {
         f[base] = 5;
         // The header's 3 bytes and 8189 of data fill the page exactly, so there is no end byte
         // and the walk has to stop at the page's end instead.
         Put16(f.data() + base + 1, kPageSize - 3);
       }},
      {"header cut by the page end",
       [&](Bytes& f) {
         f[base] = 9;
         // The packet ends at 3 + 8187 = 8190, which leaves two bytes: enough for a slot number
         // but not for a whole 3-byte header.
         Put16(f.data() + base + 1, kPageSize - 5);
         f[base + kPageSize - 2] = 3;
       }},
      {"empty chain", [&](Bytes& f) { f[base] = 0; }},
  };
  std::vector<int32_t> ascending;
  // Every possible slot value is asked for, including 0 and those from 2043 up, which do not name
  // a packet in a shared page.
  for (int32_t slot = 0; slot < 2048; ++slot) ascending.push_back(2 * 2048 + slot);
  std::vector<int32_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<int32_t> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Bytes file = good;
    tc.damage(file);
    WriteAll(Path("full.db1"), file);
    // Two copies are needed because the writable container stays open during the comparison and
    // its lock would keep the read-only one out.
    WriteAll(Path("kept.db1"), file);
    auto full = Open(Path("full.db1"), 2);
    std::map<int32_t, std::string> expected;
    for (int32_t a : ascending) expected[a] = LookUp(*full, a);
    for (const auto& order : {ascending, descending, shuffled}) {
      // A new container for each order starts with nothing remembered. The second pass then
      // repeats the lookups with what the first one has collected, errors included.
      auto kept = Open(Path("kept.db1"), 0);
      for (int pass = 0; pass < 2; ++pass)
        for (int32_t a : order) ASSERT_EQ(LookUp(*kept, a), expected[a]) << "address " << a;
    }
    EXPECT_TRUE(EngineLockIsFree());
  }
}

// Bytes changed under a read-only mapping (by a process ignoring the lock)
// are read as they are now: a remembered header that no longer matches is
// looked for again, and a vanished file still raises the read error.
TEST_F(ContainerFileTest, ReadOnlyLookupsFollowChangedBytes) {
  const std::string path = Path("changed.db1");
  {
    MakeFile(path, 3);
    auto c = Open(path, 2);
    for (uint8_t i = 1; i <= 5; ++i) {
      // Parentheses matter here: 10 * i bytes, each of value i. The packets get slots 2 to 6 with
      // 10 to 50 bytes, so a wrong offset shows in length and content.
      const Bytes data(10 * i, i);
      c->NewPacket(static_cast<int32_t>(data.size()), data.data());
    }
  }
  auto kept = Open(path, 0);
  // Looking up the slots first makes the container remember header offsets, which the change below
  // then makes wrong.
  for (int32_t slot = 1; slot <= 6; ++slot) ReadPacketBytes(*kept, 2 * 2048 + slot);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Slot 1 (the 100-byte packet) goes; the following headers move down by its 103 bytes.
  Bytes page(kPageSize);
  ASSERT_EQ(::pread(fd, page.data(), kPageSize, 2 * kPageSize), kPageSize);
  // The ranges overlap, so memmove is required. The chain's end byte moves from 268 to 165; the
  // old bytes left at the end of the page lie behind it and are not reached.
  std::memmove(page.data(), page.data() + 103, kPageSize - 103);
  ASSERT_EQ(::pwrite(fd, page.data(), kPageSize, 2 * kPageSize), kPageSize);
  EXPECT_EQ(LookUp(*kept, 2 * 2048 + 1), "ok:");
  for (uint8_t i = 1; i <= 5; ++i)
    EXPECT_EQ(LookUp(*kept, 2 * 2048 + 1 + i), "ok:" + std::string(10 * i, static_cast<char>(i)));
  // A header's length grown past the page is refused, not followed.
  Put16(page.data() + 1, 8190);
  // Slot 2 is now the first header. Its new length gives an end of 3 + 8190 = 8193, one past the
  // page, so the remembered offset still has a matching slot number but its length must be checked
  // anew.
  ASSERT_EQ(::pwrite(fd, page.data(), kPageSize, 2 * kPageSize), kPageSize);
  EXPECT_EQ(LookUp(*kept, 2 * 2048 + 2), "error:Corrupted packet chain in page 2");
  // The file cut short: the remembered page raises the read error.
  ASSERT_EQ(::ftruncate(fd, kPageSize * 2), 0);
  ::close(fd);
  // The file now ends before page 2. The lookup must come back as an ordinary error with the
  // file's name, although what was remembered of the chain is still in memory.
  EXPECT_EQ(LookUp(*kept, 2 * 2048 + 3),
            "error:Cannot read file \"" + path + "\": " + std::strerror(EIO));
  EXPECT_TRUE(EngineLockIsFree());
}

TEST_F(ContainerFileTest, WritableOpenRepairsPageCount) {
  TContainerList list(kCyrillicSignature);
  struct Case {
    const char* name;
    int32_t fileBytes;  // file length after damage
    int32_t stored;     // page count stored in page 0
    // The two counts differ when the system page itself was lost: a stored count of 0 is first
    // repaired to 1, and then the system page is created as page 1, making 2 pages of which the
    // disk learns only at a later flush.
    int32_t repaired;   // count written by the repair, before the system page is rebuilt
    int32_t pages;      // pages once opened
  };
  const Case cases[] = {
      {"pages beyond the stored count", 5 * kPageSize, 3, 3, 3},
      {"file shorter than the stored count", 3 * kPageSize, 5, 3, 3},
      {"stored count of one page", 3 * kPageSize, 1, 1, 2},
      {"stored count of zero", 3 * kPageSize, 0, 1, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = Path("repair.db1");
    Bytes file = MakeFile(path, 5, &list);
    file.resize(static_cast<size_t>(tc.fileBytes));
    Put32(file.data() + 2, tc.stored);
    WriteAll(path, file);
    {
      auto c = Open(path, 2, &list);
      EXPECT_EQ(c->PageCount(), tc.pages);
      // The repaired count is on disk while the container is still open.
      int fd = ::open(path.c_str(), O_RDONLY);
      uint8_t count[4];
      // The count is a 4-byte value at offset 2 of page 0, read through a separate descriptor so
      // that the container stays open.
      ASSERT_EQ(::pread(fd, count, 4, 2), 4);
      ::close(fd);
      EXPECT_EQ(Get32(count), tc.repaired);
      if (tc.pages >= 3) {
        EXPECT_EQ(ReadPacketBytes(*c, 4097), Bytes(100, 0x5A));
      }
    }
    EXPECT_EQ(FileSize(path), int64_t{tc.pages} * kPageSize);
    auto c = Open(path, 0, &list);
    EXPECT_EQ(c->PageCount(), tc.pages);
  }
  // A file of another signature is not cut.
  const std::string path = Path("foreign.db1");
  Bytes file = MakeFile(path, 5);
  // Five pages with a stored count of 3 would be cut to three by the repair, so the unchanged
  // bytes show that the signature is checked before anything is repaired.
  Put32(file.data() + 2, 3);
  WriteAll(path, file);
  EXPECT_ORB_ERROR(Open(path, 2, &list), "Invalid DB file signature");
  EXPECT_EQ(ReadAll(path), file);
}

// ---------------------------------------------------------------------------
// Random packet operations against a model

// Checks the layout of a closed container file: size, stored count, and
// for every data page its directory entry against its content.
void CheckFileLayout(const Bytes& file) {
  ASSERT_EQ(file.size() % kPageSize, 0u);
  const auto pages = static_cast<int32_t>(file.size() / kPageSize);
  ASSERT_GE(pages, 2);
  EXPECT_EQ(Get32(file.data() + 2), pages);
  for (int32_t p = 1; p < pages; ++p) {
    if (p % kGroupPages == 0) continue;
    // For page 1025 the entry is at 1024 * 8192 + 1 * 8. The widening to 64 bits comes before the
    // multiplication, as byte offsets may exceed 32 bits in large files.
    const uint8_t* entry =
        file.data() + int64_t{p / kGroupPages} * kGroupPages * kPageSize + (p % kGroupPages) * 8;
    const uint8_t* page = file.data() + int64_t{p} * kPageSize;
    uint16_t used = Get16(entry + 4), tag = Get16(entry + 6);
    EXPECT_EQ(Get32(entry), 0) << "page " << p;
    if (p == 1) {
      EXPECT_EQ(tag, kTagSystem);
    }
    if (tag == kTagFree) {
      EXPECT_EQ(used, 0) << "page " << p;
      EXPECT_EQ(page[0], 0) << "page " << p;
    } else if (tag == kTagWholePage) {
      EXPECT_EQ(used, 8192) << "page " << p;
    } else {
      ASSERT_TRUE(tag == kTagShared || tag == kTagSystem) << "page " << p << " tag " << tag;
      std::set<int32_t> slots;
      int32_t o = 0;
      // The walk ends at a zero slot byte or exactly at the page's end, so a completely filled
      // page needs no end byte.
      while (o < kPageSize && page[o] != 0) {
        ASSERT_LE(o + 3, kPageSize);
        uint16_t word = Get16(page + o + 1);
        // For slot 257 the first byte is 1 and bits 13 to 15 of the word hold 1, which gives 1 |
        // (1 << 8).
        int32_t slot = page[o] | ((word >> 13) << 8);
        ASSERT_TRUE(slots.insert(slot).second) << "page " << p << " slot " << slot;
        EXPECT_LE(slot, kMaxSharedSlot);
        o += 3 + (word & 0x1FFF);
        ASSERT_LE(o, kPageSize) << "page " << p;
      }
      EXPECT_EQ(used, o) << "page " << p;
      // A shared page without packets would have had to become free, so an empty chain under this
      // tag means a missed change of the entry.
      EXPECT_FALSE(slots.empty()) << "page " << p;
    }
  }
}

// Out of 100 draws about 60 give 1 to 200 bytes, 25 give 201 to 4000, 10 give 4001 to 8188 and 5 a
// whole-page size. Zero is not produced, which the byte-flipping step below depends on.
int32_t RandomSize(std::mt19937& rng) {
  uint32_t r = rng() % 100;
  if (r < 60) return 1 + static_cast<int32_t>(rng() % 200);
  if (r < 85) return 201 + static_cast<int32_t>(rng() % 3800);
  if (r < 95) return 4001 + static_cast<int32_t>(rng() % 4188);
  return 8189 + static_cast<int32_t>(rng() % 4);
}

::testing::AssertionResult MatchesModel(TAbstractPacketContainer& c,
                                        const std::map<int32_t, Bytes>& model) {
  for (const auto& [address, bytes] : model) {
    TPacketLock lock(&c, address, false);
    // The length is compared first, because memcmp over the expected size would otherwise read
    // past a shorter packet.
    if (lock.Length() != static_cast<int32_t>(bytes.size()))
      return ::testing::AssertionFailure() << "packet " << address << ": length " << lock.Length()
                                           << ", expected " << bytes.size();
    if (std::memcmp(lock.Data(), bytes.data(), bytes.size()) != 0)
      return ::testing::AssertionFailure() << "packet " << address << ": other contents";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ContainerFileTest, RandomOperationsMatchModel) {
  const std::string path = Path("model.db1");
  TContainerList list(kCyrillicSignature);
  std::mt19937 rng(20240611);
  std::map<int32_t, Bytes> model;
  auto c = Open(path, 2, &list);
  auto pick = [&] {
    auto it = model.begin();
    // The model must not be empty here, as the remainder by zero is undefined; the lower bound of
    // 20 packets in the loop guarantees that.
    std::advance(it, static_cast<long>(rng() % model.size()));
    return it;
  };
  auto add = [&](int32_t address, Bytes bytes) {
    ASSERT_NE(address, 0);
    // An insertion that fails means that the address still belongs to a live packet. The ASSERT
    // leaves only the lambda, so the loop checks for a fatal failure after each step.
    ASSERT_TRUE(model.emplace(address, std::move(bytes)).second)
        << "address " << address << " handed out twice";
  };

  const int kSteps = 4000;
  for (int step = 0; step < kSteps; ++step) {
    uint32_t op = rng() % 100;
    // These two lines keep the model between about 20 and 400 packets: below, the step becomes an
    // allocation, and above, allocations are turned into frees.
    if (model.size() < 20) op = 0;
    if (model.size() > 400 && op < 40) op = 70;
    if (op < 20) {
      Bytes bytes = RandomBytes(rng, RandomSize(rng));
      int32_t address = c->NewPacket(static_cast<int32_t>(bytes.size()), bytes.data());
      add(address, std::move(bytes));
    } else if (op < 40) {
      Bytes bytes = RandomBytes(rng, RandomSize(rng));
      uint8_t* p = nullptr;
      int32_t address = c->AllocPacket(static_cast<int32_t>(bytes.size()), p);
      std::memcpy(p, bytes.data(), bytes.size());
      // AllocPacket returned with the engine lock held and p pointing into the page, so the copy
      // has to be finished before this call.
      c->UnlockPacket(address, p);
      add(address, std::move(bytes));
    } else if (op < 60) {
      auto it = pick();
      // The address is copied, since erasing the entry invalidates the iterator and the
      // replacement may change the value.
      int32_t address = it->first;
      uint32_t kind = rng() % 10;
      // Three in ten replacements keep the length and so work in place, one in ten frees the
      // packet with size 0, and the rest draw a new size.
      int32_t size = kind < 3   ? static_cast<int32_t>(it->second.size())
                     : kind < 4 ? 0
                                : RandomSize(rng);
      Bytes bytes = RandomBytes(rng, size);
      // The old entry goes first because an in-place replacement returns the same address, which
      // add would otherwise report as handed out twice.
      model.erase(it);
      c->ReplacePacket(address, size, bytes.data());
      if (size == 0) {
        ASSERT_EQ(address, 0);
      } else {
        add(address, std::move(bytes));
      }
    } else if (op < 90) {
      auto it = pick();
      ASSERT_TRUE(c->FreePacket(it->first));
      model.erase(it);
    } else {
      auto it = pick();
      TPacketLock lock(c.get(), it->first, true);
      ASSERT_EQ(lock.Length(), static_cast<int32_t>(it->second.size()));
      size_t at = rng() % it->second.size();
      it->second[at] ^= 0xFF;
      // The same byte is flipped in the model and in the locked page. The write reaches the
      // container through the pointer alone, and the lock is released at the end of this block.
      lock.Data()[at] ^= 0xFF;
    }
    ASSERT_FALSE(HasFatalFailure()) << "step " << step;
    // This happens ten times in the 4000 steps. The contents are compared before closing and after
    // reopening, so a mismatch can be traced either to the operations or to saving and loading.
    if (step % 400 == 399) {
      ASSERT_TRUE(MatchesModel(*c, model)) << "step " << step;
      int32_t pages = c->PageCount();
      c.reset();
      Bytes file = ReadAll(path);
      ASSERT_EQ(file.size(), static_cast<size_t>(pages) * kPageSize);
      CheckFileLayout(file);
      c = Open(path, 2, &list);
      ASSERT_EQ(c->PageCount(), pages);
      ASSERT_TRUE(MatchesModel(*c, model)) << "after reopen at step " << step;
    }
  }
  c.reset();
  c = Open(path, 0, &list);
  EXPECT_TRUE(MatchesModel(*c, model));
  // Distinct, non-overlapping packets: the contents are random, so an overlap
  // would have shown as a mismatch above; the pages must also account for them.
  std::map<int32_t, int32_t> usedPerPage;
  for (const auto& [address, bytes] : model) {
    int32_t page = PacketPage(static_cast<uint32_t>(address));
    // A shared packet costs its header as well, while a whole-page packet counts as 8192 whatever
    // its length, because that is what the directory records for it.
    usedPerPage[page] += bytes.size() >= 8189 ? 8192 : 3 + static_cast<int32_t>(bytes.size());
  }
  for (const auto& [page, used] : usedPerPage) {
    EXPECT_EQ(c->PageUsed(page), used) << "page " << page;
    EXPECT_NE(c->PageTag(page), kTagFree) << "page " << page;
  }
  int32_t pages = c->PageCount();
  c.reset();
  // Freeing everything leaves every data page free and the file as long as before.
  c = Open(path, 2, &list);
  for (const auto& entry : model) ASSERT_TRUE(c->FreePacket(entry.first));
  // Page 1 is left out because it keeps its system tag, and the directory pages because they have
  // no tag of their own.
  for (int32_t p = 2; p < c->PageCount(); ++p) {
    if (p % kGroupPages != 0) {
      EXPECT_EQ(c->PageTag(p), kTagFree) << "page " << p;
    }
  }
  c.reset();
  Bytes file = ReadAll(path);
  // Freed pages stay in the file for later packets, so the length does not shrink even when
  // nothing is left.
  EXPECT_EQ(file.size(), static_cast<size_t>(pages) * kPageSize);
  CheckFileLayout(file);
}

}  // namespace
}  // namespace orb
