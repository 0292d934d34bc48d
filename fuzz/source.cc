// Fuzz target: the files users and publishers hand to the programs. The first
// byte chooses what the rest is: below 18 the JSON Lines file of that book
// table, below 28 that of reference table (byte - 18), read and checked as a
// source folder of zor-build; from 28 on a record-ID list file of kind
// firms, streets, rubrics or none (byte % 4), read into a set of the standard
// fixture book (built once at start-up). Problems of the source are its
// answer; any exception is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/id_lists.h"
#include "directory/book_context.h"
#include "directory/testing/fixture.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/temp_bits.h"
#include "fuzz/fuzz_util.h"
#include "tools/source/schema.h"
#include "tools/source/source_reader.h"

namespace {

volatile size_t gSink;

zor::TvntContext& FixtureBook() {
  static orb::OrbPtr<zor::TvntContext> book = [] {
    zor::fuzz::InitEngine();
    const std::string base = zor::fuzz::ScratchDir() + "/source_book";
    zor::fixture::WriteBook(base, &zor::fixture::FillFixtureBook);
    return orb::OrbNew<zor::TvntContext>(base, 0);
  }();
  return *book;
}

void ReadTableFile(zor::source::TSchemaKind kind, size_t table, std::string_view bytes) {
  const auto defs = zor::source::SchemaTables(kind);
  const std::string folder = zor::fuzz::ScratchDir() + "/source";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  zor::fuzz::WriteFile(folder + "/" + std::string(defs[table % defs.size()].Name) + ".jsonl",
                       bytes);
  zor::source::TSource source;
  zor::source::TErrorList errors;
  std::string failure;
  gSink = gSink + zor::source::ReadSource(folder, kind, source, errors, failure);
  gSink = gSink + errors.Count() + static_cast<size_t>(source.TotalRecords) + failure.size();
  for (const std::string& message : errors.Messages()) gSink = gSink + message.size();
}

void ReadIdListFile(int32_t kind, std::string_view bytes) {
  zor::TvntContext& book = FixtureBook();
  const std::string path = zor::fuzz::ScratchDir() + "/list.id";
  zor::fuzz::WriteFile(path, bytes);
  orb::TBitIDRef set = orb::NewBitID();
  zor::app::ReadIdList(book, orb::BitsOf(*set), kind, path);
  gSink = gSink + static_cast<size_t>(orb::BitsOf(*set).Count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor::fuzz::InitEngine();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t choice = data[0];
  if (choice >= 28) FixtureBook();  // built before the count below
  const int64_t before = zor::fuzz::TempBytesInUse();
  if (choice < 18) {
    ReadTableFile(zor::source::TSchemaKind::kBook, choice, rest);
  } else if (choice < 28) {
    ReadTableFile(zor::source::TSchemaKind::kReference, choice - 18u, rest);
  } else {
    static const int32_t kKinds[4] = {zor::app::ikFirms, zor::app::ikStreets, zor::app::ikRubrics,
                                      0};
    ReadIdListFile(kKinds[choice % 4], rest);
  }
  zor::fuzz::CheckTempReleased(before, "the input");
  return 0;
}
