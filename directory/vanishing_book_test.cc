// Books whose files are cut short while they are open read-only: every record
// read and query either gives what the intact book gives or the engine's
// read error (queries end empty and report it), the process survives, a
// second book reads on, and the cut book closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "directory/debug_log.h"
#include "directory/query.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

// The guard needs the program's own bus error handler; AddressSanitizer lets
// it in unless it is told to handle the signal alone (handle_sigbus=2).
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "handle_sigbus=1";
}

namespace zor {
namespace {

std::string ReadError(const std::string& path) {
  return "Cannot read file \"" + path + "\": " + std::strerror(EIO);
}

std::vector<TvntTable*> Tables(TvntContext& book) {
  return {book.dbCompany,     book.dbMap,     book.dbMapDescript,  book.dbPhCode,  book.dbPostcode,
          book.dbRegion,      book.dbStreet,  book.dbAddressPos,   book.dbAddress, book.dbDescript,
          book.dbRubric,      book.dbName,    book.dbDicType,      book.dbDic,     book.dbTimeDic,
          book.dbAddressMore, book.dbPostBox, book.dbDicRemarkType};
}

// One record read or query of the fixture book and its outcome: the
// answer's text, or the engine error's message.
struct TOutcome {
  std::string Answer;
  std::string Error;
};

std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}
void Collect(const std::string& message) {
  Messages().push_back(message);
}

std::vector<TQueryRec> Queries() {
  std::vector<TQueryRec> queries(9);
  queries[0].Name.Text = std::string(u8"аптека"_cp);
  queries[1].Rubric.Text = std::string(u8"аптеки"_cp);
  queries[2].Street.Text = std::string(u8"ленина"_cp);
  queries[3].House = "12,14";
  queries[4].NeedWeb = 1;
  queries[5].RubricID = 2;
  queries[6].StreetID = 1;
  queries[7].DicTypeIDs = "1,4";
  queries[8].Kind = qkStreets;
  queries[8].Street.Text = std::string(u8"ленина"_cp);
  return queries;
}

// A query's diagnostic without the name of the step: "RunQuery: " or
// "doqueryorbtable: <term>: ".
std::string StepError(const std::string& message) {
  for (const char* step : {"RunQuery: ", "doqueryorbtable: "}) {
    if (message.rfind(step, 0) != 0) continue;
    std::string rest = message.substr(std::strlen(step));
    if (step[0] == 'd') rest = rest.substr(rest.find(": ") + 2);
    return rest;
  }
  return message;
}

// Every record of every table, then every query.
std::vector<TOutcome> ReadEverything(TvntContext& book) {
  std::vector<TOutcome> outcomes;
  for (TvntTable* table : Tables(book)) {
    for (int32_t n = 1; n <= 40; ++n) {
      TOutcome o;
      try {
        o.Answer = table->Read(n) ? std::string(reinterpret_cast<const char*>(table->Buffer()),
                                                static_cast<size_t>(table->RecordSize()))
                                  : "-";
      } catch (const orb::EOrbError& e) {
        o.Error = e.what();
      }
      outcomes.push_back(o);
    }
  }
  const TDebugSink previous = SetDebugSink(Collect);
  for (TQueryRec query : Queries()) {
    Messages().clear();
    TQueryResult result;
    TOutcome o;
    EXPECT_TRUE(RunQuery(book, result, query));
    o.Answer = std::to_string(result.Count);
    if (result.Records) {
      orb::TBitIDRef copy = orb::MakeBitID(orb::TempCopyOfBits(&orb::BitsOf(*result.Records)));
      o.Answer += ":" + SetToIdList(book, orb::BitsOf(*copy));
    }
    // A query that fails ends empty; the failed step, where it reports,
    // names the error. A word search through relations fails silently.
    if (!Messages().empty() || result.Count == 0) {
      o.Error = Messages().empty() ? "silent" : Messages().front();
      for (const std::string& m : Messages()) EXPECT_EQ(StepError(m), StepError(o.Error));
    }
    outcomes.push_back(o);
  }
  SetDebugSink(previous);
  return outcomes;
}

void CutTo(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class VanishingBookTest : public fixture::DirectoryTest {};

TEST_F(VanishingBookTest, CutFileGivesTheReadErrorOrTheIntactAnswer) {
  const std::string other = Path("zor1");
  fixture::WriteBook(other, fixture::FillFixtureBook);
  orb::OrbPtr<TvntContext> intact = orb::OrbNew<TvntContext>(other, 0);
  const std::vector<TOutcome> expected = ReadEverything(*intact);
  for (const TOutcome& o : expected) ASSERT_EQ(o.Error, "");

  const std::string base = Path("zor0");
  for (const char* extension : {".db1", ".db2"}) {
    for (const bool toNothing : {false, true}) {
      SCOPED_TRACE(std::string(extension) + (toNothing ? " to nothing" : " to half"));
      fixture::WriteBook(base, fixture::FillFixtureBook);
      orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(base, 0);
      const std::string file = base + extension;
      const off_t size = SizeOf(file);
      CutTo(file, toNothing ? 0 : size / 2 / 8192 * 8192);
      const std::vector<TOutcome> outcomes = ReadEverything(*book);
      ASSERT_EQ(outcomes.size(), expected.size());
      int errors = 0;
      const size_t firstQuery = outcomes.size() - Queries().size();
      for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        const TOutcome& o = outcomes[i];
        if (i >= firstQuery && o.Error == "silent") {
          EXPECT_EQ(o.Answer, "0:");  // the result of an intact book or an empty one
        } else if (!o.Error.empty()) {
          EXPECT_EQ(i < firstQuery ? o.Error : StepError(o.Error), ReadError(file));
          ++errors;
        } else {
          EXPECT_EQ(o.Answer, expected[i].Answer);
        }
      }
      EXPECT_GT(errors, 0);
      book->CloseContext();
      book.reset();
      // The second book is untouched.
      const std::vector<TOutcome> again = ReadEverything(*intact);
      for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].Answer, expected[i].Answer);
    }
  }
}

}  // namespace
}  // namespace zor
