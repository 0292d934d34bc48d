// Shared pieces of the fuzz targets: a private scratch folder, the framing
// that carries the three files of a book in one input, and the one-time
// engine set-up. Plain C++: the targets build with libFuzzer and in the
// replay executables of the normal build alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor::fuzz {

// A folder of this process under $TMPDIR (or /tmp), made at the first call
// and removed at exit.
const std::string& ScratchDir();

// Writes the bytes to the file, replacing it; aborts when it cannot (the
// target cannot go on without its input).
void WriteFile(const std::string& path, std::string_view bytes);

// Registers the directory classes and opens the in-memory temporary container,
// once per process.
void InitEngine();

// Bytes held by packets of the temporary container. An input must leave it
// as it found it: whatever a query or an order makes there is freed again.
int64_t TempBytesInUse();
// Aborts, naming `what`, when the temporary container holds more than `before`.
void CheckTempReleased(int64_t before, const char* what);

// A book or reference base in one input: three 32-bit little-endian lengths
// (.db1, .db2, .db3) and then the files' bytes one after the other. Lengths
// beyond the input are cut to what is there; missing header bytes count as 0;
// bytes after the third file are ignored.
struct TThreeFiles {
  std::string_view Files[3];
};
TThreeFiles SplitThreeFiles(const uint8_t* data, size_t size);
std::string JoinThreeFiles(std::string_view db1, std::string_view db2, std::string_view db3);

// Writes the three files as base + ".db1" / ".db2" / ".db3".
void WriteThreeFiles(const std::string& base, const TThreeFiles& files);

// Reads a whole file (empty when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace zor::fuzz
