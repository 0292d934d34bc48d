// Throughput of the storage engine's hot paths: packet allocation and
// lookup, virtual file reads and writes, bit block operations.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/bit_block.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/virtual_file.h"

namespace orb {
namespace {

std::unique_ptr<TPacketContainerV01> NewMemoryContainer() {
  return std::make_unique<TPacketContainerV01>(0, std::make_unique<TMemoryPageDevice>(), nullptr);
}

// Allocating N packets of mixed sizes into an empty container.
void BM_AllocPackets(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<uint8_t> data(8192, 1);
  std::mt19937 rng(1);
  for (auto _ : state) {
    auto c = NewMemoryContainer();
    for (int i = 0; i < n; ++i) c->NewPacket(20 + static_cast<int32_t>(rng() % 400), data.data());
    benchmark::DoNotOptimize(c->PageCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AllocPackets)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Looking up random packets of a container full of small ones.
void BM_LockPacket(benchmark::State& state) {
  auto c = NewMemoryContainer();
  std::vector<uint8_t> data(8192, 1);
  std::vector<int32_t> addresses;
  for (int i = 0; i < 100000; ++i) addresses.push_back(c->NewPacket(60, data.data()));
  std::mt19937 rng(2);
  for (auto _ : state) {
    TPacketLock lock(c.get(), addresses[rng() % addresses.size()], false);
    benchmark::DoNotOptimize(lock.Data()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockPacket);

// Sequential GetInt over a 4 MiB virtual file.
void BM_VFileGetInt(benchmark::State& state) {
  auto c = NewMemoryContainer();
  auto file = c->OpenVirtualFile(0);
  std::vector<int32_t> values(1 << 20);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i);
  file->Write(0, values.data(), static_cast<int32_t>(values.size() * 4));
  int64_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < static_cast<int32_t>(values.size()); ++i) sum += file->GetInt(i);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_VFileGetInt)->Unit(benchmark::kMillisecond);

// Appending 4 MiB to a virtual file in 100-byte records.
void BM_VFileAppend(benchmark::State& state) {
  std::vector<uint8_t> record(100, 7);
  for (auto _ : state) {
    auto c = NewMemoryContainer();
    auto file = c->OpenVirtualFile(0);
    for (int i = 0; i < 41943; ++i) file->Append(record.data(), 100);
    benchmark::DoNotOptimize(file->Size());
  }
  state.SetBytesProcessed(state.iterations() * 41943 * 100);
}
BENCHMARK(BM_VFileAppend)->Unit(benchmark::kMillisecond);

// A read-only book file as the program opens it: 30 000 packets of 100 bytes
// in shared pages and a 12 MiB virtual file in whole-page chunks, written
// once per process into /tmp and removed at exit.
struct TReadOnlyFile {
  std::string Path;
  std::vector<int32_t> Packets;
  int32_t File = 0;
};

const TReadOnlyFile& ReadOnlyFile() {
  static const TReadOnlyFile* file = [] {
    auto* f = new TReadOnlyFile;
    char pattern[] = "/tmp/zor_bench_XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    f->Path = std::string(pattern) + "/book.db1";
    std::atexit([] {
      ::unlink(ReadOnlyFile().Path.c_str());
      ::rmdir(ReadOnlyFile().Path.substr(0, ReadOnlyFile().Path.rfind('/')).c_str());
    });
    auto c = std::make_unique<TPacketContainerV01>(
        0, std::make_unique<TMapFilePageDevice>(kPageSize, 6, f->Path), nullptr);
    std::vector<uint8_t> data(12 << 20, 3);
    for (int i = 0; i < 30000; ++i) f->Packets.push_back(c->NewPacket(100, data.data()));
    auto vfile = c->OpenVirtualFile(0);
    vfile->Write(0, data.data(), static_cast<int32_t>(data.size()));
    f->File = vfile->Commit();
    return f;
  }();
  return *file;
}

std::unique_ptr<TPacketContainerV01> OpenReadOnly() {
  return std::make_unique<TPacketContainerV01>(
      0, std::make_unique<TMapFilePageDevice>(kPageSize, 0, ReadOnlyFile().Path), nullptr);
}

// Looking up random packets of a read-only file whose pages were all read.
void BM_ReadOnlyLockPacket(benchmark::State& state) {
  const TReadOnlyFile& f = ReadOnlyFile();
  auto c = OpenReadOnly();
  for (int32_t a : f.Packets) TPacketLock(c.get(), a, false);
  std::mt19937 rng(2);
  for (auto _ : state) {
    TPacketLock lock(c.get(), f.Packets[rng() % f.Packets.size()], false);
    benchmark::DoNotOptimize(lock.Data()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadOnlyLockPacket);

// Reading a 12 MiB virtual file of a read-only file in 1 KiB pieces.
void BM_ReadOnlyVFileRead(benchmark::State& state) {
  const TReadOnlyFile& f = ReadOnlyFile();
  auto c = OpenReadOnly();
  auto file = c->OpenVirtualFile(f.File);
  std::vector<uint8_t> piece(1024);
  for (auto _ : state) {
    for (int32_t p = 0; p < file->Size(); p += 1024) file->Read(p, piece.data(), 1024);
    benchmark::DoNotOptimize(piece[0]);
  }
  state.SetBytesProcessed(state.iterations() * file->Size());
}
BENCHMARK(BM_ReadOnlyVFileRead)->Unit(benchmark::kMillisecond);

// Opening the read-only file and reading every packet and the virtual file
// once: the first reads of all its pages.
void BM_ReadOnlyOpenAndReadAll(benchmark::State& state) {
  const TReadOnlyFile& f = ReadOnlyFile();
  std::vector<uint8_t> all(12 << 20);
  for (auto _ : state) {
    auto c = OpenReadOnly();
    uint8_t packet[100];
    for (int32_t a : f.Packets) c->ReadPacket(a, 100, packet);
    auto file = c->OpenVirtualFile(f.File);
    file->Read(0, all.data(), file->Size());
    benchmark::DoNotOptimize(all[0]);
  }
}
BENCHMARK(BM_ReadOnlyOpenAndReadAll)->Unit(benchmark::kMillisecond);

TBitBlock RandomBlock(std::mt19937& rng, double density) {
  TBitBlock b{};
  std::bernoulli_distribution bit(density);
  for (int i = 0; i < kBlockBits; ++i)
    if (bit(rng)) b.Bits[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
  RecountBlock(b);
  return b;
}

// Packing and combining a packed block, at a density of range(0) per mille.
void BM_PackBlock(benchmark::State& state) {
  std::mt19937 rng(3);
  TBitBlock b = RandomBlock(rng, static_cast<double>(state.range(0)) / 1000);
  uint8_t out[kBlockBytes];
  int length = 0;
  for (auto _ : state) {
    PackBlock(b, out, length);
    benchmark::DoNotOptimize(length);
  }
  state.counters["packed_bytes"] = length;
}
BENCHMARK(BM_PackBlock)->Arg(1)->Arg(10)->Arg(100)->Arg(500);

void BM_ApplyPacked(benchmark::State& state) {
  std::mt19937 rng(4);
  TBitBlock source = RandomBlock(rng, static_cast<double>(state.range(0)) / 1000);
  TBitBlock target = RandomBlock(rng, 0.3);
  uint8_t packed[kBlockBytes];
  int length = 0;
  PackBlock(source, packed, length);
  for (auto _ : state) {
    ApplyPacked(target, packed, length, boAnd);
    benchmark::DoNotOptimize(target.Bits[0]);
  }
}
BENCHMARK(BM_ApplyPacked)->Arg(1)->Arg(10)->Arg(100)->Arg(500);

void BM_CombineAndCount(benchmark::State& state) {
  std::mt19937 rng(5);
  TBitBlock a = RandomBlock(rng, 0.3), b = RandomBlock(rng, 0.3);
  for (auto _ : state) {
    CombineBlocks(boAnd, a, b);
    RecountBlock(b);
    benchmark::DoNotOptimize(b.BitCount);
  }
}
BENCHMARK(BM_CombineAndCount);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
