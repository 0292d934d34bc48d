// Helpers shared by the storage engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"

namespace orb::test_util {

using Bytes = std::vector<uint8_t>;

// Runs f and returns the engine error's message ("" when nothing was raised).
template <class F>
std::string ErrorOf(F&& f) {
  // Only EOrbError becomes a string; any other exception leaves this function and reaches the
  // caller.
  try {
    f();
  } catch (const EOrbError& e) {
    return e.what();
  }
  return "";
}

// Runs `statement` and expects an engine error carrying exactly `message`.
#define EXPECT_ORB_ERROR(statement, message)                                \
  do {                                                                      \
    try {                                                                   \
      statement;                                                            \
      ADD_FAILURE() << "no error raised, expected \"" << (message) << "\""; \
    } catch (const ::orb::EOrbError& e) {                                   \
      EXPECT_EQ(std::string(e.what()), std::string(message));               \
    } catch (const std::exception& e) {                                     \
      ADD_FAILURE() << "unexpected exception type: " << e.what();           \
    }                                                                       \
  } while (0)

// Uses one draw per byte, so 200 bytes advance rng by 200 steps. The same seed and the same order
// of calls therefore reproduce the same data, and an added call changes what later calls get.
inline Bytes RandomBytes(std::mt19937& rng, int32_t n) {
  Bytes b(static_cast<size_t>(n));
  // The cast keeps the low eight bits of each draw.
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators copy raw bytes, where formatted reading would skip whitespace. A file
  // that cannot be opened yields an empty vector, the same as an empty file.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fixture with a fresh folder under /tmp, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/zor_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Assigned only after mkdtemp has succeeded, since a failed assertion above returns from SetUp
    // and leaves dir_ empty.
    dir_ = pattern;
  }
  // Runs after the test body has ended, so streams and mappings held in its local variables are
  // closed before the folder goes.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Only joins the names; a test that uses subfolders has to create them itself.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace orb::test_util
