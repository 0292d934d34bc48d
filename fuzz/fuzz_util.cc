/*
 * Supports fuzz targets with one-time engine setup, a scratch folder per process, the framing of
 * three files in one input, and a leak check on the temporary container. A target calls InitEngine
 * first, notes TempBytesInUse, does its work, and calls CheckTempReleased once its engine objects
 * are gone.
 */
#include "fuzz/fuzz_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "directory/orb_base.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/temp_storage.h"

namespace zor::fuzz {

namespace {

std::string MakeScratchDir() {
  const char* tmp = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, so the string
  // must be writable.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zor_fuzz_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("zor fuzz: cannot make a scratch folder");
    std::abort();
  }
  return pattern;
}

void RemoveScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
}

// Reads four bytes, lowest first, taking those past the end as zero: a two-byte input 05 01 gives
// 261.
uint32_t Length(const uint8_t* data, size_t size, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    if (at + i < size) value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
  return value;
}

}  // namespace

const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes the folder needs it.
  static const std::string* dir = [] {
    auto* made = new std::string(MakeScratchDir());
    std::atexit(RemoveScratchDir);
    return made;
  }();
  return *dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so the test below also sees late write errors.
  out.close();
  if (!out) {
    std::fprintf(stderr, "zor fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void InitEngine() {
  // The static initializer runs once per process, so successive inputs share one temporary
  // container.
  static const bool done = [] {
    RegisterDirectoryClasses();
    orb::OpenTempContainer("");
    return true;
  }();
  (void)done;
}

int64_t TempBytesInUse() {
  auto* temp = dynamic_cast<orb::TPacketContainerV01*>(orb::TempContainer());
  if (!temp) return 0;
  int64_t used = 0;
  // Skips page 0, multiples of kGroupPages and free pages.
  for (int32_t page = 1; page < temp->PageCount(); ++page)
    if (page % orb::kGroupPages != 0 && temp->PageTag(page) != orb::kTagFree)
      used += temp->PageUsed(page);
  return used;
}

void CheckTempReleased(int64_t before, const char* what) {
  const int64_t after = TempBytesInUse();
  // Only growth fails: 100 before and 140 after reports 40 and aborts.
  if (after <= before) return;
  std::fprintf(stderr, "zor fuzz: %s left %lld bytes in the temporary container\n", what,
               static_cast<long long>(after - before));
  std::abort();
}

// Lengths are cut to what remains, so any input splits. With 20 bytes and lengths 5, 100 and 1,
// the files get 5, 3 and 0 bytes. The views point into data, which must outlive them.
TThreeFiles SplitThreeFiles(const uint8_t* data, size_t size) {
  TThreeFiles out;
  size_t at = 12;
  for (size_t i = 0; i < 3; ++i) {
    const size_t rest = at < size ? size - at : 0;
    const size_t length = std::min<size_t>(Length(data, size, 4 * i), rest);
    out.Files[i] =
        std::string_view(reinterpret_cast<const char*>(data) + std::min(at, size), length);
    at += length;
  }
  return out;
}

// Writes all three lengths before the contents, as SplitThreeFiles expects; each size must fit 32
// bits.
std::string JoinThreeFiles(std::string_view db1, std::string_view db2, std::string_view db3) {
  std::string out;
  for (std::string_view file : {db1, db2, db3}) {
    const auto n = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  }
  out.append(db1).append(db2).append(db3);
  return out;
}

void WriteThreeFiles(const std::string& base, const TThreeFiles& files) {
  WriteFile(base + ".db1", files.Files[0]);
  WriteFile(base + ".db2", files.Files[1]);
  WriteFile(base + ".db3", files.Files[2]);
}

}  // namespace zor::fuzz
