// Fuzz target: typed texts. The whole input is a query text, parsed into
// terms and looked up in the word indexes of the standard fixture book (built
// once at start-up); split at its first two zero bytes it is also a row
// template, its values and their separator for the template language.
// Nothing here may raise: any exception is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/book_context.h"
#include "directory/current.h"
#include "directory/testing/fixture.h"
#include "directory/word_query.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/temp_bits.h"
#include "fuzz/fuzz_util.h"
#include "ui/list/params.h"

namespace {

volatile size_t gSink;

zor::TvntContext& FixtureBook() {
  static orb::OrbPtr<zor::TvntContext> book = [] {
    zor::fuzz::InitEngine();
    const std::string base = zor::fuzz::ScratchDir() + "/query_book";
    zor::fixture::WriteBook(base, &zor::fixture::FillFixtureBook);
    return orb::OrbNew<zor::TvntContext>(base, 0);
  }();
  return *book;
}

size_t Count(const zor::TBitIDRef& set) {
  return set ? static_cast<size_t>(orb::BitsOf(*set).Count()) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor::TvntContext& book = FixtureBook();
  zor::SetCurrentContext(&book);
  const int64_t before = zor::fuzz::TempBytesInUse();
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> terms;
  std::string display;
  zor::ParseQueryWords(text, terms, display);
  gSink = gSink + display.size();
  for (const std::string& term : terms) {
    int32_t mode = 0;
    std::string word;
    zor::ParseTerm(term, mode, word);
    gSink = gSink + word.size() + static_cast<size_t>(mode);
  }
  for (zor::TvntStringIndex* index : {book.strName, book.strStreetName, book.strRubricName,
                                      book.strAddressHouse, book.strCompanyPhone}) {
    std::vector<std::string> found;
    gSink = gSink + Count(zor::DoQueryOrbTable(text, found, {index}));
  }
  std::vector<std::string> found;
  gSink = gSink + Count(zor::DoQueryOrbTableRel(text, found, {book.strRubricName, book.strName},
                                                {book.relCompanyRubric, book.relCompanyName}));

  const size_t end1 = std::min(text.find('\0'), text.size());
  const size_t end2 = std::min(text.find('\0', std::min(end1 + 1, text.size())), text.size());
  const std::string templ = text.substr(0, end1);
  const std::string values =
      text.substr(std::min(end1 + 1, text.size()), end2 - std::min(end1 + 1, end2));
  const std::string separator = text.substr(std::min(end2 + 1, text.size()));
  gSink = gSink + zor::ExpandParams(templ, values, separator).size();
  std::vector<std::string> list;
  gSink = gSink + static_cast<size_t>(zor::SplitValues(values, separator, list, true));
  double value = 0;
  gSink = gSink + zor::EvaluateCondition(templ, value);
  zor::SetCurrentContext(nullptr);
  zor::fuzz::CheckTempReleased(before, "the query");
  return 0;
}
