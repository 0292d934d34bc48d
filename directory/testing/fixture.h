// Test books written through the writable contexts from small hand-made
// record sets, and the environment the directory tests run in.
#pragma once

#include <string>

#include "directory/book_context.h"
#include "directory/record_builder.h"
#include "directory/reference.h"
#include "engine/storage/test_util.h"

namespace zor::fixture {

// Registers the directory classes, opens the in-memory temporary container
// and gives a temporary folder (removed afterwards).
class DirectoryTest : public orb::test_util::TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Opens a new writable book at base (mode 6), lets `fill` store records, and
// closes it so that it can be reopened read-only.
template <typename Fill>
void WriteBook(const std::string& base, Fill&& fill) {
  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(base, 6);
  fill(*book);
  book->CloseContext();
}
template <typename Fill>
void WriteReference(const std::string& base, Fill&& fill) {
  orb::OrbPtr<TphContext> ref = orb::OrbNew<TphContext>(base, 6);
  fill(*ref);
  ref->CloseContext();
}

// The standard fixture book: every table, every query step (its contents are
// listed in fixture_book.cc).
void FillFixtureBook(TvntContext& book);
// The standard fixture reference base (contents in fixture_reference.cc).
void FillFixtureReference(TphContext& ref);

}  // namespace zor::fixture
