/*
 * Tests virtual files at two levels: the packets they leave in the container and the bytes they
 * give back. The layout tests look at chunk entries, packet lengths and page tags after writes,
 * cuts and commits, and build headers by hand to reach damaged or unowned chunks. Deferred files
 * are compared with files loaded at once, in twin containers. A random test drives two files in
 * one container on disk against byte vectors, with commits and reopening between batches. The last
 * part sends files through export and import procedures that can stop early.
 */
#include "engine/storage/virtual_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

using namespace ::orb::test_util;  // NOLINT(google-build-using-namespace)

// Strips the owned mark, since the container takes the bare packet address.
int32_t Address(uint32_t entry) {
  return static_cast<int32_t>(entry & ~kOwnedMark);
}

// Returns a copy, so the bytes can be compared after the lock is gone. The tests take an empty
// result as the sign of a freed packet.
Bytes PacketBytes(TAbstractPacketContainer& c, int32_t address) {
  TPacketLock lock(&c, address, false);
  return Bytes(lock.Data(), lock.Data() + lock.Length());
}

// The 0xCC filler shows up if Read leaves a byte unset. With extra above 0 the read runs past the
// end, where zeros are expected.
Bytes ReadAllOf(TAbstractVFile& f, int32_t extra = 0) {
  Bytes b(static_cast<size_t>(f.Size() + extra), 0xCC);
  f.Read(0, b.data(), static_cast<int32_t>(b.size()));
  return b;
}

// No packet is left behind: every data page of the container is free.
::testing::AssertionResult AllDataPagesFree(TPacketContainerV01& c) {
  // Pages 0 and 1 and the multiples of kGroupPages are passed over, as they are not counted as
  // data pages.
  for (int32_t p = 2; p < c.PageCount(); ++p)
    if (p % kGroupPages != 0 && c.PageTag(p) != kTagFree)
      return ::testing::AssertionFailure() << "page " << p << " has tag " << c.PageTag(p);
  return ::testing::AssertionSuccess();
}

// Keeps its pages in memory, for tests that never need to close and reopen the container.
std::unique_ptr<TPacketContainerV01> MemoryContainer() {
  return std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
}

// Keeps one path for the whole test, so a container can be closed and opened again on the same
// stored pages.
class VFileDiskTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = Path("files.db1");
  }

  // The tests pass 2 when they write and 0 when they only read; files opened under 0 report
  // ReadOnly.
  std::unique_ptr<TPacketContainerV01> Open(int32_t mode) {
    return std::make_unique<TPacketContainerV01>(
        0, std::make_unique<TMapFilePageDevice>(kPageSize, mode, path_), nullptr);
  }

  std::string path_;
};

// ---------------------------------------------------------------------------
// Stored layout

TEST(VFileLayout, WriteAfterEndLeavesHoles) {
  auto c = MemoryContainer();
  auto f = c->OpenVirtualFile(0);
  const Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // 20000 is 2 * 8192 + 3616, so two holes are followed by a chunk of 3616 zeros and the ten
  // bytes, 3626 in all.
  f->Write(20000, ten.data(), 10);
  EXPECT_EQ(f->Size(), 20010);
  ASSERT_EQ(f->Chunks().size(), 3u);
  EXPECT_EQ(f->Chunks()[0], 0u);
  EXPECT_EQ(f->Chunks()[1], 0u);
  ASSERT_NE(f->Chunks()[2] & kOwnedMark, 0u);
  Bytes third = PacketBytes(*c, Address(f->Chunks()[2]));
  ASSERT_EQ(third.size(), 3626u);
  EXPECT_EQ(Bytes(third.begin(), third.begin() + 3616), Bytes(3616, 0));
  EXPECT_EQ(Bytes(third.begin() + 3616, third.end()), ten);

  // The part of a read beyond the end is zero-filled.
  Bytes tail(100, 0xEE);
  f->Read(f->Size() - 10, tail.data(), 100);
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 10), ten);
  EXPECT_EQ(Bytes(tail.begin() + 10, tail.end()), Bytes(90, 0));
  // The range covers both holes and the stored zeros of the third chunk. The 0xEE filler makes
  // sure that the zeros come from Read.
  Bytes holes(20000, 0xEE);
  f->Read(0, holes.data(), 20000);
  EXPECT_EQ(holes, Bytes(20000, 0));

  // Header: size, then the entries with their owned marks.
  int32_t header = f->Commit();
  Bytes h = PacketBytes(*c, header);
  // Four fields of 4 bytes: the size and three entries.
  ASSERT_EQ(h.size(), 16u);
  uint32_t fields[4];
  std::memcpy(fields, h.data(), 16);
  EXPECT_EQ(fields[0], 20010u);
  EXPECT_EQ(fields[1], 0u);
  EXPECT_EQ(fields[2], 0u);
  EXPECT_EQ(fields[3], f->Chunks()[2]);

  // A write into a hole stores the whole chunk.
  f->Write(100, ten.data(), 1);
  ASSERT_NE(f->Chunks()[0], 0u);
  // LoadChunk reports 8192 bytes for a hole, so even one byte at offset 100 produces a full
  // packet.
  EXPECT_EQ(PacketBytes(*c, Address(f->Chunks()[0])).size(), 8192u);
  EXPECT_EQ(f->Chunks()[1], 0u);
}

TEST(VFileLayout, TruncateFreesChunksAndHeader) {
  auto c = MemoryContainer();
  auto f = c->OpenVirtualFile(0);
  std::mt19937 rng(1);
  const Bytes data = RandomBytes(rng, 20000);
  // Gives chunks of 8192, 8192 and 3616 bytes.
  f->Write(0, data.data(), 20000);
  ASSERT_EQ(f->Chunks().size(), 3u);
  // A copy is needed, because Chunks returns a reference to the list that Truncate is about to
  // shorten.
  const std::vector<uint32_t> chunks = f->Chunks();
  int32_t firstHeader = f->Commit();
  EXPECT_EQ(PacketBytes(*c, firstHeader).size(), 16u);

  // The cut falls on a chunk boundary, so the first chunk is not stored again and its entry must
  // stay the same.
  f->Truncate(8192);
  ASSERT_EQ(f->Chunks().size(), 1u);
  EXPECT_EQ(f->Chunks()[0], chunks[0]);
  // The full-size chunk is checked by the tag of its page. The smaller one shares a page that may
  // stay in use, so its packet length is checked instead.
  EXPECT_EQ(c->PageTag(PacketPage(Address(chunks[1]))), kTagFree);  // whole-page chunk
  EXPECT_EQ(PacketBytes(*c, Address(chunks[2])).size(), 0u);        // shared-page chunk
  int32_t header = f->Commit();
  Bytes h = PacketBytes(*c, header);
  ASSERT_EQ(h.size(), 8u);
  // The low two bytes of the size, lowest first: 0x00 and 0x20 give 0x2000 = 8192.
  EXPECT_EQ(h[0] | (h[1] << 8), 8192);
  EXPECT_EQ(ReadAllOf(*f), Bytes(data.begin(), data.begin() + 8192));

  // A cut inside a chunk stores that chunk shorter.
  f->Truncate(5000);
  EXPECT_EQ(PacketBytes(*c, Address(f->Chunks()[0])), Bytes(data.begin(), data.begin() + 5000));
  f->Truncate(6000);  // not smaller: nothing happens
  EXPECT_EQ(f->Size(), 5000);

  // Emptied and saved: no header, and nothing left in the container.
  header = f->Commit();
  // Truncate frees the last chunk, and the commit frees the old header without writing a new one,
  // which is why the address becomes 0.
  f->Truncate(0);
  EXPECT_EQ(f->Commit(), 0);
  EXPECT_EQ(f->Address(), 0);
  EXPECT_EQ(PacketBytes(*c, header).size(), 0u);
  EXPECT_TRUE(AllDataPagesFree(*c));
}

TEST(VFileLayout, IntegersAndStrings) {
  auto c = MemoryContainer();
  auto f = c->OpenVirtualFile(0);
  // 4100 integers take 16400 bytes: two full chunks and 16 bytes, or four values, in a third.
  for (int32_t i = 0; i < 4100; ++i) f->PutInt(i, i * 7 + 1);
  EXPECT_EQ(f->Size(), 16400);
  EXPECT_EQ(IntCount(*f), 4100);
  EXPECT_EQ(f->GetInt(2048), 2048 * 7 + 1);  // first value of the second chunk
  EXPECT_EQ(f->GetInt(2047), 2047 * 7 + 1);
  int32_t raw;
  // Byte 8192 is 2048 * 4, so a raw read must find the same value that GetInt returned for index
  // 2048.
  f->Read(8192, &raw, 4);
  EXPECT_EQ(raw, 2048 * 7 + 1);
  EXPECT_EQ(f->GetInt(4099), 4099 * 7 + 1);
  EXPECT_EQ(f->GetInt(4100), 0);
  EXPECT_EQ(f->GetInt(-1), 0);
  // A value that only partly exists reads as 0.
  f->Truncate(16398);
  // Value 4099 occupies bytes 16396 to 16399, and the cut at 16398 removed its last two.
  EXPECT_EQ(f->GetInt(4099), 0);
  EXPECT_EQ(f->GetInt(4098), 4098 * 7 + 1);
  // An integer in a hole.
  f->PutInt(3 * 2048 + 5, 99);
  // Index 6149 starts at byte 24596, past the end at 16398. Write fills the third chunk with zeros
  // up to 24576 and puts 20 more in front of the value in the fourth.
  EXPECT_EQ(f->Chunks().size(), 4u);
  EXPECT_EQ(f->GetInt(3 * 2048 + 4), 0);
  EXPECT_EQ(f->GetInt(3 * 2048 + 5), 99);

  const std::string text = "\xCC\xEE\xF1\xEA\xE2\xE0";
  // The length byte lands at 8190 and the first text byte at 8191; the other five start the next
  // chunk.
  f->WriteStr(8190, text);  // across a chunk boundary
  EXPECT_EQ(f->ReadStr(8190), text);
  f->WriteStr(100, "");
  EXPECT_EQ(f->ReadStr(100), "");
}

TEST(VFileLayout, RangeAndReadOnlyErrors) {
  auto c = MemoryContainer();
  auto f = c->OpenVirtualFile(0);
  uint8_t byte = 1;
  // The message carries the end of the write, 16744448 + 1, not its start. For a negative position
  // it carries the position itself.
  EXPECT_ORB_ERROR(f->Write(16744448, &byte, 1), "VFile range violation: 16744449");
  EXPECT_ORB_ERROR(f->Write(16744447, &byte, 2), "VFile range violation: 16744449");
  EXPECT_ORB_ERROR(f->Write(-1, &byte, 1), "VFile range violation: -1");
  EXPECT_ORB_ERROR(f->Truncate(16744449), "VFile range violation: 16744449");
  EXPECT_ORB_ERROR(f->PutInt(4186112, 1), "VFile range violation: 16744452");
  // The refused calls must not have grown the file, not even by closing a gap.
  EXPECT_EQ(f->Size(), 0);
  // The last byte: 2043 holes and one chunk, with the largest header.
  f->Write(16744447, &byte, 1);
  // 16744447 is 2043 * 8192 + 8191, so the byte is the last one of chunk 2043.
  EXPECT_EQ(f->Size(), 16744448);
  int32_t header = f->Commit();
  // 2044 entries and the size make 2045 fields of 4 bytes.
  EXPECT_EQ(PacketBytes(*c, header).size(), 8180u);
  auto again = c->OpenVirtualFile(header);
  // Both start values differ from the expected ones, so Read must set each of them; the second
  // byte is past the end and must become 0.
  uint8_t back[2] = {0, 7};
  again->Read(16744447, back, 2);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 0);
}

TEST_F(VFileDiskTest, ReadOnlyFileRefusesChanges) {
  std::mt19937 rng(2);
  const Bytes data = RandomBytes(rng, 12000);
  int32_t header;
  {
    // The inner scope releases the file and then its container before the same path is opened
    // again with mode 0.
    auto c = Open(2);
    auto f = c->OpenVirtualFile(0);
    f->Write(0, data.data(), 12000);
    header = f->Commit();
  }
  auto c = Open(0);
  auto f = c->OpenVirtualFile(header);
  ASSERT_TRUE(f->ReadOnly());
  const std::string message = "Try to modify ReadOnly TVirtualFileV02";
  uint8_t byte = 1;
  // Each change must reach the read-only check before it alters anything. The write at 20000 would
  // otherwise start by closing a gap, and the insert and delete get there through their first
  // Write.
  const std::function<void()> changes[] = {
      [&] { f->Write(0, &byte, 1); },
      [&] { f->Write(20000, &byte, 1); },
      [&] { f->Append(&byte, 1); },
      [&] { f->Truncate(10); },
      [&] { f->Truncate(0); },
      [&] { f->PutInt(5, 1); },
      [&] { f->Insert(100, &byte, 1); },
      [&] { f->Delete(0, 10); },
      [&] { f->Erase(); },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_ORB_ERROR(changes[i](), message);
  }
  // The size and bytes are read after all the refused calls, so a partial change by one of them
  // would show.
  EXPECT_EQ(f->Size(), 12000);
  EXPECT_EQ(ReadAllOf(*f), data);
  // Index 2048 is the first value of the second chunk, put together here from its four bytes,
  // lowest first.
  EXPECT_EQ(f->GetInt(2048), static_cast<int32_t>(data[8192] | (data[8193] << 8) |
                                                  (data[8194] << 16) | (data[8195] << 24)));
}

// A file whose entries lack the owned mark only reads those chunks: writing
// stores new packets and truncating drops the entries, the packets stay.
TEST(VFileLayout, ChunksNotOwnedAreNeverChanged) {
  std::mt19937 rng(4);
  const Bytes first = RandomBytes(rng, 8192), second = RandomBytes(rng, 5000);
  // Each change makes the same edit to the file and to a plain byte vector, which then gives the
  // expected content.
  struct Case {
    const char* name;
    std::function<void(TAbstractVFile&, Bytes&)> change;  // on the file and its model
  };
  const Case cases[] = {
      {"partial write into each chunk",
       [](TAbstractVFile& f, Bytes& m) {
         const uint8_t x[3] = {0xA1, 0xA2, 0xA3};
         f.Write(10, x, 3);
         // Starts on the last of the second chunk's 5000 bytes and ends two past it, so the new
         // packet must hold 5002 bytes.
         f.Write(8192 + 4999, x, 3);
         std::copy(x, x + 3, m.begin() + 10);
         m.resize(8192 + 5002);
         std::copy(x, x + 3, m.begin() + 8192 + 4999);
       }},
      {"whole first chunk overwritten",
       [](TAbstractVFile& f, Bytes& m) {
         // A full chunk needs none of the old bytes, but it must still go to a new packet and not
         // into the unowned one.
         Bytes z(8192, 0x3C);
         f.Write(0, z.data(), 8192);
         std::copy(z.begin(), z.end(), m.begin());
       }},
      {"cut inside the first chunk",
       [](TAbstractVFile& f, Bytes& m) {
         // The first 100 bytes go to a new packet of their own, and the entry of the second chunk
         // is dropped.
         f.Truncate(100);
         m.resize(100);
       }},
      {"cut to nothing",
       [](TAbstractVFile& f, Bytes& m) {
         f.Truncate(0);
         m.clear();
       }},
      {"delete across both chunks",
       [](TAbstractVFile& f, Bytes& m) {
         // Bytes 9000 to 13191 move down to 8000, so both chunks are rewritten before the cut to
         // 12192.
         f.Delete(8000, 1000);
         m.erase(m.begin() + 8000, m.begin() + 9000);
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = MemoryContainer();
    // The packets are made directly, so their addresses carry no owned mark when they go into the
    // header.
    const int32_t a0 = c->NewPacket(8192, first.data()), a1 = c->NewPacket(5000, second.data());
    // The size 13192 needs two chunks, and with both entries the header has the 12 bytes that
    // LoadFrom expects.
    const int32_t fields[3] = {8192 + 5000, a0, a1};
    const int32_t header = c->NewPacket(12, fields);
    auto f = c->OpenVirtualFile(header);
    Bytes model(first.size() + second.size());
    std::copy(first.begin(), first.end(), model.begin());
    std::copy(second.begin(), second.end(), model.begin() + static_cast<long>(first.size()));
    ASSERT_EQ(ReadAllOf(*f), model);
    EXPECT_EQ(f->GetInt(2048), static_cast<int32_t>(second[0] | (second[1] << 8) |
                                                    (second[2] << 16) | (second[3] << 24)));

    tc.change(*f, model);
    EXPECT_EQ(ReadAllOf(*f), model);
    for (uint32_t entry : f->Chunks()) {
      // An entry is either one of the two original addresses, still unmarked, or a marked packet
      // of the file's own at another address.
      if (entry == static_cast<uint32_t>(a0) || entry == static_cast<uint32_t>(a1)) continue;
      EXPECT_NE(entry & kOwnedMark, 0u);
      EXPECT_NE(Address(entry), a0);
      EXPECT_NE(Address(entry), a1);
    }
    // The original packets must still hold their bytes, whether the file replaced or dropped its
    // entries for them.
    EXPECT_EQ(PacketBytes(*c, a0), first);
    EXPECT_EQ(PacketBytes(*c, a1), second);
    f->Commit();
    // Reopening shows that a saved header can mix marked and unmarked entries.
    auto again = c->OpenVirtualFile(f->Address());
    EXPECT_EQ(ReadAllOf(*again), model);
  }
}

TEST(VFileLayout, DamagedHeadersAndChunks) {
  auto c = MemoryContainer();
  std::mt19937 rng(9);
  const Bytes chunk = RandomBytes(rng, 8192);
  const int32_t full = c->NewPacket(8192, chunk.data());
  const int32_t shortChunk = c->NewPacket(100, chunk.data());
  // Stores the given fields as one packet, so a header with any size or number of entries can be
  // made.
  auto header = [&](std::vector<int32_t> fields) {
    return c->NewPacket(static_cast<int32_t>(fields.size() * 4), fields.data());
  };
  const std::string notVFile = "Not VirtualFile20 or corrupted...";
  struct Case {
    const char* name;
    int32_t address;
  };
  // 16744449 bytes would need 2045 chunks, so 2046 fields give a matching length and only the size
  // limit can refuse this header.
  std::vector<int32_t> huge(2046, 0);
  huge[0] = 16744449;
  // The size field reads 1 in both arrays, so it is the packet length, 6 or 10 bytes, that makes
  // them wrong.
  const uint8_t sixBytes[6] = {1, 0, 0, 0, 0, 0};
  const uint8_t tenBytes[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The wrong counts differ by one entry: 20000 bytes need 16 bytes of header and get 12, while
  // 8192 bytes need 8 and get 12.
  const Case headers[] = {
      {"4 bytes", header({1})},
      {"6 bytes", c->NewPacket(6, sixBytes)},
      {"10 bytes", c->NewPacket(10, tenBytes)},
      {"one entry short", header({20000, 0, 0})},
      {"one entry too many", header({8192, 0, 0})},
      {"negative size", header({-1, 0})},
      {"zero size", header({0, 0})},
      {"size beyond the limit", header(huge)},
  };
  for (const Case& tc : headers) {
    SCOPED_TRACE(tc.name);
    EXPECT_ORB_ERROR(c->OpenVirtualFile(tc.address), notVFile);
  }

  // A chunk packet shorter than the size needs: reads that reach past it fail.
  auto f = c->OpenVirtualFile(header({8192 + 400, full | static_cast<int32_t>(kOwnedMark),
                                      shortChunk | static_cast<int32_t>(kOwnedMark)}));
  Bytes buffer(400);
  // The second chunk should hold 400 bytes but its packet has 100. Opening did not notice, since
  // only the header is checked there, and a read within those 100 bytes works.
  f->Read(8192, buffer.data(), 100);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 100), Bytes(chunk.begin(), chunk.begin() + 100));
  EXPECT_ORB_ERROR(f->Read(8192, buffer.data(), 101), "Virtual file corrupted");
  // Takes 192 bytes from the intact first chunk, then fails on the 208 wanted from the second.
  EXPECT_ORB_ERROR(f->Read(8000, buffer.data(), 400), "Virtual file corrupted");
  // Value 25 of the chunk needs bytes 100 to 103, just past the packet; value 24 below ends at
  // byte 99 and is still readable.
  EXPECT_ORB_ERROR(f->GetInt(2048 + 25), "Virtual file corrupted");
  int32_t value;
  std::memcpy(&value, chunk.data() + 96, 4);
  EXPECT_EQ(f->GetInt(2048 + 24), value);
  // A chunk entry that names no packet at all.
  auto g = c->OpenVirtualFile(header({10, 7 * 2048 + 1}));
  // The header is well formed, so opening succeeds and the bad address is noticed only when the
  // chunk is locked.
  EXPECT_ORB_ERROR(g->Read(0, buffer.data(), 10), "Page index out of range: 7");
  auto h = c->OpenVirtualFile(header({10, 3 * 2048 + 2000}));
  // This address can be locked but gives too few bytes, so the error comes from the length checks
  // in Read and GetInt.
  EXPECT_ORB_ERROR(h->Read(0, buffer.data(), 10), "Virtual file corrupted");
  EXPECT_ORB_ERROR(h->GetInt(0), "Virtual file corrupted");
}

// A file read on first use does what a file read at once does, whatever its
// first operation is: both are made the same way in two containers, one is
// opened at once and the other deferred, and the results and the stored
// files after the operation match.
TEST(VFileLayout, DeferredLoadActsAsTheImmediateOne) {
  std::mt19937 rng(31);
  const Bytes data = RandomBytes(rng, 30000);
  // The second write begins at 20000, after the first ended at 8000. The rest of chunk 0 is
  // zero-filled, chunk 1 becomes a hole, and the file ends at 30000 in chunk 3.
  auto build = [&](TPacketContainerV01& c) {
    auto f = c.OpenVirtualFile(0);
    f->Write(0, data.data(), 8000);
    f->Write(20000, data.data() + 8000, 10000);  // a hole before the third chunk
    return f->Commit();
  };
  using Op = std::function<std::string(TVirtualFileV02&)>;
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // Each operation returns its result as text, empty for those that only change the file, so one
  // comparison serves them all.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"Size", [](TVirtualFileV02& f) { return std::to_string(f.Size()); }},
      {"Read", [&](TVirtualFileV02& f) { return text(ReadAllOf(f, 3)); }},
      {"GetInt", [](TVirtualFileV02& f) { return std::to_string(f.GetInt(5000)); }},
      {"Chunks",
       [](TVirtualFileV02& f) {
         std::string out;
         for (uint32_t e : f.Chunks()) out += std::to_string(e) + ",";
         return out;
       }},
      {"Write",
       [&](TVirtualFileV02& f) {
         // Covers bytes 7000 to 9999: the end of the stored first chunk and the start of the hole.
         f.Write(7000, data.data(), 3000);
         return std::string();
       }},
      {"Append",
       [&](TVirtualFileV02& f) {
         f.Append(data.data(), 100);
         return std::string();
       }},
      {"Truncate",
       [](TVirtualFileV02& f) {
         // Cuts inside the first chunk, so the hole and the two chunks after it go away.
         f.Truncate(8100);
         return std::string();
       }},
      {"Erase",
       [](TVirtualFileV02& f) {
         f.Erase();
         return std::string();
       }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto c1 = MemoryContainer();
    auto c2 = MemoryContainer();
    const int32_t header = build(*c1);
    // Both containers have the same history, so equal packet addresses are expected. This lets
    // chunk entries and saved headers be compared as plain numbers.
    ASSERT_EQ(build(*c2), header);
    auto now = c1->OpenVirtualFile(header);
    auto later = OrbNew<TVirtualFileV02>(0, header, c2.get(), kDeferredLoad);
    EXPECT_TRUE(later->LoadPending());
    EXPECT_FALSE(later->IsModified());
    // The operation is the first use of the deferred file, so it must load the header on its own.
    EXPECT_EQ(op(*later), op(*now));
    EXPECT_FALSE(later->LoadPending());
    const int32_t saved = now->Commit();
    EXPECT_EQ(later->Commit(), saved);
    // Both files are released first, so the last comparison reads only what was stored.
    now.reset();
    later.reset();
    EXPECT_EQ(ReadAllOf(*c2->OpenVirtualFile(saved)), ReadAllOf(*c1->OpenVirtualFile(saved)));
  }
  // Saving an unused deferred file reads and changes nothing.
  auto c = MemoryContainer();
  const int32_t header = build(*c);
  auto unused = OrbNew<TVirtualFileV02>(0, header, c.get(), kDeferredLoad);
  // The commit must return the old address and leave the header unread.
  EXPECT_EQ(unused->Commit(), header);
  EXPECT_TRUE(unused->LoadPending());
  // Address 0 has no header to wait for, so the file is not pending even when made as deferred.
  EXPECT_FALSE(OrbNew<TVirtualFileV02>(0, 0, c.get(), kDeferredLoad)->LoadPending());
}

// A damaged header read on first use raises the engine error at that use and
// at every later one.
TEST(VFileLayout, DeferredLoadOfADamagedHeaderRaisesAtEveryUse) {
  auto c = MemoryContainer();
  // Four bytes hold a size of 1 but no entry, which is below the minimum of 8.
  const int32_t shortHeader = c->NewPacket(4, "\x01\0\0\0");
  // Long enough for a header, but a size of 0 is refused, because an empty file is saved without
  // one.
  const int32_t zeroSize[2] = {0, 0};
  const int32_t badSize = c->NewPacket(8, zeroSize);
  const std::string notVFile = "Not VirtualFile20 or corrupted...";
  Bytes buffer(16);
  using Use = std::function<void(TVirtualFileV02&)>;
  const std::vector<std::pair<const char*, Use>> uses = {
      {"Size", [](TVirtualFileV02& f) { f.Size(); }},
      {"Read", [&](TVirtualFileV02& f) { f.Read(0, buffer.data(), 4); }},
      {"GetInt", [](TVirtualFileV02& f) { f.GetInt(0); }},
      {"Chunks", [](TVirtualFileV02& f) { f.Chunks(); }},
      {"Write", [&](TVirtualFileV02& f) { f.Write(0, buffer.data(), 4); }},
      {"Truncate", [](TVirtualFileV02& f) { f.Truncate(0); }},
  };
  for (const int32_t address : {shortHeader, badSize}) {
    SCOPED_TRACE(address);
    auto f = OrbNew<TVirtualFileV02>(0, address, c.get(), kDeferredLoad);
    // The second round matters: if a failed load did not stay pending, later uses would see an
    // empty file and raise nothing.
    for (int round = 0; round < 2; ++round)
      for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        EXPECT_ORB_ERROR(use(*f), notVFile);
      }
    EXPECT_TRUE(f->LoadPending());
    EXPECT_FALSE(f->IsModified());
    // The damaged header keeps its address; a commit must not replace it with an empty file.
    EXPECT_EQ(f->Commit(), address);
  }
}

// ---------------------------------------------------------------------------
// Random operations against a byte-vector model, with saves and reopening

struct ModelFile {
  // The file under test, the bytes it should hold, and the address from its last commit, which is
  // used to reopen it.
  OrbPtr<TVirtualFileV02> file;
  Bytes model;
  int32_t header = 0;
};

void ModelWrite(Bytes& m, int32_t position, const Bytes& data) {
  size_t end = static_cast<size_t>(position) + data.size();
  // Growing with zeros mirrors how a write after the end fills the gap.
  if (m.size() < end) m.resize(end, 0);
  std::copy(data.begin(), data.end(), m.begin() + position);
}

int32_t RandomLength(std::mt19937& rng, int32_t max) {
  // About one call in three may reach the maximum; the others give 1 to 64 bytes, so small edits
  // inside a chunk are common. The result is never 0.
  if (rng() % 3 == 0) return 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(max));
  return 1 + static_cast<int32_t>(rng() % 64);
}

// One random operation on `f`, mirrored on its model.
void RandomOperation(std::mt19937& rng, ModelFile& mf) {
  TVirtualFileV02& f = *mf.file;
  Bytes& m = mf.model;
  const auto size = static_cast<int32_t>(m.size());
  // Picks from 0 to limit, both included, so an edit can fall exactly at the end of the file.
  const auto at = [&](int32_t limit) {
    return static_cast<int32_t>(rng() % static_cast<uint32_t>(limit + 1));
  };
  switch (rng() % 9) {
    case 0:
    case 1: {  // write inside, across the end or after a gap
      // One time in four the position may lie up to 20000 bytes past the end, far enough to leave
      // whole chunks as holes.
      int32_t position = at(size + (rng() % 4 == 0 ? 20000 : 0));
      Bytes data = RandomBytes(rng, RandomLength(rng, 20000));
      f.Write(position, data.data(), static_cast<int32_t>(data.size()));
      ModelWrite(m, position, data);
      break;
    }
    case 2: {
      // May exceed the size by up to 100, and then neither the file nor the model changes.
      int32_t newSize = at(size + 100);
      f.Truncate(newSize);
      if (newSize < size) m.resize(static_cast<size_t>(newSize));
      break;
    }
    case 3: {
      // Stays within the size, because the vector cannot insert past its own end.
      int32_t position = at(size);
      Bytes data = RandomBytes(rng, RandomLength(rng, 3000));
      f.Insert(position, data.data(), static_cast<int32_t>(data.size()));
      m.insert(m.begin() + position, data.begin(), data.end());
      break;
    }
    case 4: {
      // A start at or past the end must delete nothing, so the model is changed only when position
      // is below size.
      int32_t position = at(size + 100);
      int32_t count = RandomLength(rng, 5000);
      f.Delete(position, count);
      if (position < size)
        m.erase(m.begin() + position, m.begin() + std::min(size, position + count));
      break;
    }
    case 5: {
      Bytes data = RandomBytes(rng, RandomLength(rng, 10000));
      f.Append(data.data(), static_cast<int32_t>(data.size()));
      m.insert(m.end(), data.begin(), data.end());
      break;
    }
    case 6: {
      // Up to 50 values past the end, so some integers are written after a gap.
      int32_t index = at(size / 4 + 50);
      auto value = static_cast<int32_t>(rng());
      f.PutInt(index, value);
      Bytes data(4);
      std::memcpy(data.data(), &value, 4);
      ModelWrite(m, index * 4, data);
      break;
    }
    case 7: {
      // Runs from -1 to a few values past the end, so both sides of the valid range are tried.
      int32_t index = at(size / 4 + 10) - 1;
      // Stays 0 unless all four bytes lie inside the model, as GetInt does with a missing or
      // partial value.
      int32_t expected = 0;
      if (index >= 0 && static_cast<int64_t>(index) * 4 + 4 <= size)
        std::memcpy(&expected, m.data() + index * 4, 4);
      EXPECT_EQ(f.GetInt(index), expected) << "index " << index;
      break;
    }
    default: {  // read a random range, partly beyond the end
      int32_t position = at(size);
      int32_t count = RandomLength(rng, 20000);
      // The two fillers differ, so bytes past the end match only if Read really zeroes them.
      Bytes got(static_cast<size_t>(count), 0xCC), expected(static_cast<size_t>(count), 0);
      if (position < size)
        std::copy(m.begin() + position, m.begin() + std::min(size, position + count),
                  expected.begin());
      f.Read(position, got.data(), count);
      EXPECT_EQ(got, expected) << "read " << count << " at " << position;
      break;
    }
  }
  // Keep the files around 100 KB.
  if (m.size() > 110000) {
    // Gives 60000 to 99999 bytes, so the file has room to grow again before the next cut.
    int32_t newSize = 60000 + static_cast<int32_t>(rng() % 40000);
    f.Truncate(newSize);
    m.resize(static_cast<size_t>(newSize));
  }
}

::testing::AssertionResult MatchesModel(ModelFile& mf) {
  if (mf.file->Size() != static_cast<int32_t>(mf.model.size()))
    return ::testing::AssertionFailure()
           << "size " << mf.file->Size() << ", expected " << mf.model.size();
  // The five extra bytes lie past the end and must read as zeros.
  Bytes got = ReadAllOf(*mf.file, 5);
  Bytes expected = mf.model;
  expected.resize(expected.size() + 5, 0);
  if (got != expected) {
    // The search needs no bound: both vectors have the same length and are known to differ.
    size_t i = 0;
    while (got[i] == expected[i]) ++i;
    return ::testing::AssertionFailure() << "first difference at byte " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(VFileDiskTest, RandomOperationsMatchModel) {
  // The fixed seed repeats the same operations on each run, so a failing batch can be reproduced.
  std::mt19937 rng(777);
  auto c = Open(2);
  // Two files share the container, so a packet of one must never touch the other.
  ModelFile files[2];
  for (auto& mf : files) mf.file = c->OpenVirtualFile(0);
  const int kBatches = 60;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int step = 0; step < 25; ++step) RandomOperation(rng, files[rng() % 2]);
    // RandomOperation reports mismatches without stopping, so the test ends here, before later
    // batches bury the first failure.
    ASSERT_FALSE(HasFailure()) << "batch " << batch;
    for (auto& mf : files) {
      ASSERT_TRUE(MatchesModel(mf)) << "batch " << batch;
      mf.header = mf.file->Commit();
    }
    // After batches 3, 7, 11 and so on everything is closed and reopened, which leaves only what
    // Commit stored.
    if (batch % 4 == 3) {
      // The files refer to the container, so they are released before it.
      for (auto& mf : files) mf.file.reset();
      c.reset();
      c = Open(2);
      for (auto& mf : files) {
        mf.file = c->OpenVirtualFile(mf.header);
        ASSERT_TRUE(MatchesModel(mf)) << "reopened after batch " << batch;
      }
    }
  }
  for (auto& mf : files) mf.file.reset();
  c.reset();
  c = Open(0);
  for (auto& mf : files) {
    // Opened with mode 0, the files must still read back exactly as committed.
    mf.file = c->OpenVirtualFile(mf.header);
    EXPECT_TRUE(MatchesModel(mf));
    mf.file.reset();
  }
  c.reset();
  // Emptying both files frees every packet they had.
  c = Open(2);
  for (auto& mf : files) {
    mf.file = c->OpenVirtualFile(mf.header);
    mf.file->Truncate(0);
    EXPECT_EQ(mf.file->Commit(), 0);
  }
  EXPECT_TRUE(AllDataPagesFree(*c));
}

// ---------------------------------------------------------------------------
// Export and import through caller-supplied procedures

struct Stream {
  Bytes bytes;
  // Offset of the next byte that ReadFromStream hands out.
  size_t read = 0;
  int calls = 0;
  int stopAfter = -1;  // calls that return true; -1: all of them
};

// The user value carries the Stream pointer and state counts the calls, so a test can check that
// both are passed through unchanged.
bool WriteToStream(void* buffer, int32_t count, intptr_t& state, intptr_t user) {
  auto* s = reinterpret_cast<Stream*>(user);
  ++state;
  ++s->calls;
  const auto* p = static_cast<const uint8_t*>(buffer);
  s->bytes.insert(s->bytes.end(), p, p + count);
  // The bytes are kept even on the call that stops: with stopAfter 3, the third call stores its
  // piece and returns false.
  return s->stopAfter < 0 || s->calls < s->stopAfter;
}

bool ReadFromStream(void* buffer, int32_t count, intptr_t& state, intptr_t user) {
  auto* s = reinterpret_cast<Stream*>(user);
  ++state;
  ++s->calls;
  // Stops before copying: with stopAfter 4, four calls deliver data and the fifth returns false
  // with nothing read.
  if (s->stopAfter >= 0 && s->calls > s->stopAfter) return false;
  EXPECT_LE(count, 1024);
  EXPECT_LE(s->read + static_cast<size_t>(count), s->bytes.size());
  std::memcpy(buffer, s->bytes.data() + s->read, static_cast<size_t>(count));
  s->read += static_cast<size_t>(count);
  return true;
}

TEST(VFileLayout, ExportImportRoundTrip) {
  auto c = MemoryContainer();
  auto source = c->OpenVirtualFile(0);
  std::mt19937 rng(12);
  // 20000 bytes make 19 pieces of 1024 and a last one of 544.
  const Bytes data = RandomBytes(rng, 20000);
  source->Write(0, data.data(), 20000);

  Stream out;
  intptr_t state = 0;
  EXPECT_TRUE(source->ExportData(reinterpret_cast<intptr_t>(&out), state, WriteToStream));
  EXPECT_EQ(out.calls, 1 + 20);  // the size, then pieces of at most 1024 bytes
  EXPECT_EQ(state, out.calls);
  ASSERT_EQ(out.bytes.size(), 4u + 20000u);
  int32_t size;
  std::memcpy(&size, out.bytes.data(), 4);
  EXPECT_EQ(size, 20000);
  EXPECT_EQ(Bytes(out.bytes.begin() + 4, out.bytes.end()), data);

  auto target = c->OpenVirtualFile(0);
  // Old content of another length and value would show if the import did not clear the file first.
  const Bytes old(3000, 0x55);
  target->Write(0, old.data(), 3000);  // replaced by the import
  Stream in{out.bytes};
  state = 0;
  EXPECT_TRUE(target->ImportData(reinterpret_cast<intptr_t>(&in), state, ReadFromStream));
  EXPECT_EQ(in.read, in.bytes.size());
  EXPECT_EQ(ReadAllOf(*target), data);

  // A procedure returning false stops the transfer.
  Stream stopped;
  stopped.stopAfter = 3;
  state = 0;
  EXPECT_FALSE(source->ExportData(reinterpret_cast<intptr_t>(&stopped), state, WriteToStream));
  // The export must not call the procedure again after it has returned false.
  EXPECT_EQ(stopped.calls, 3);
  Stream partial{out.bytes};
  partial.stopAfter = 4;  // the size and three pieces
  state = 0;
  EXPECT_FALSE(target->ImportData(reinterpret_cast<intptr_t>(&partial), state, ReadFromStream));
  // A stopped import is not undone: the old content is gone and the three pieces that arrived,
  // 3072 bytes, remain.
  EXPECT_EQ(ReadAllOf(*target), Bytes(data.begin(), data.begin() + 3 * 1024));

  // An empty file exports its size only.
  auto empty = c->OpenVirtualFile(0);
  Stream none;
  state = 0;
  EXPECT_TRUE(empty->ExportData(reinterpret_cast<intptr_t>(&none), state, WriteToStream));
  EXPECT_EQ(none.bytes, Bytes(4, 0));
}

}  // namespace
}  // namespace orb
