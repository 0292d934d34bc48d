/*
 * Checks the source generator from three sides: equal options give byte-equal table files, firm
 * counts outside the range throw, and a generated folder passes through the book compiler into a
 * book that opens and answers a query by name. The last test also reads the JSON lines back to
 * compare rows that share a firm ID and to test the address points.
 */
#include "tools/synth/synth.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "directory/query.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/source/book_build.h"
#include "tools/source/schema.h"

namespace zor::synth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps line ends untranslated, so the comparison covers every byte.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<json> ReadLines(const fs::path& path) {
  std::vector<json> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) records.push_back(json::parse(line));
  return records;
}

class SynthTest : public fixture::DirectoryTest {};

TEST_F(SynthTest, SameSeedSameFilesOtherSeedOtherFirms) {
  // Folders a and b differ in nothing but their name, c only in its seed.
  WriteSource(Path("a"), {500, 7});
  WriteSource(Path("b"), {500, 7});
  WriteSource(Path("c"), {500, 8});
  // The tables come from the schema, so one added there is compared without a change here.
  for (const source::TTableDef& def : source::SchemaTables(source::TSchemaKind::kBook)) {
    const std::string file = std::string(def.Name) + ".jsonl";
    EXPECT_EQ(ReadAll(fs::path(Path("a")) / file), ReadAll(fs::path(Path("b")) / file)) << file;
  }
  EXPECT_NE(ReadAll(fs::path(Path("a")) / "dbCompany.jsonl"),
            ReadAll(fs::path(Path("c")) / "dbCompany.jsonl"));
}

TEST_F(SynthTest, BadFirmCountsAreRefused) {
  // 0 and kMaxFirms + 1 are the nearest values outside the range at either end.
  EXPECT_THROW(WriteSource(Path("x"), {0, 1}), std::runtime_error);
  EXPECT_THROW(WriteSource(Path("x"), {kMaxFirms + 1, 1}), std::runtime_error);
  // The largest count still gives tables the book compiler takes.
  EXPECT_EQ(kMaxFirms, source::kMaxRecordNumber);
  EXPECT_LE(SizesFor(kMaxFirms).Addresses, source::kMaxRecordNumber);
}

// The book compiler accepts the source, and the book opens and answers.
TEST_F(SynthTest, SourceBuildsIntoABookThatOpens) {
  constexpr int64_t kFirms = 1500;
  WriteSource(Path("src"), {kFirms, 3});
  source::TBuildRequest request;
  request.Source = Path("src");
  request.OutBase = Path("zor0");
  const source::TBuildReport report = source::BuildFromSource(request);
  // Each message becomes a failure of its own before the assert ends the test, so the log shows
  // them all.
  for (const std::string& message : report.Errors.Messages()) ADD_FAILURE() << message;
  ASSERT_TRUE(report.Errors.Messages().empty());

  const std::vector<json> firms = ReadLines(fs::path(Path("src")) / "dbCompany.jsonl");
  ASSERT_EQ(firms.size(), static_cast<size_t>(kFirms));
  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(Path("zor0"), 0);
  EXPECT_EQ(orb::BitsOf(*book->dbCompany->AllRecords()).Count(), kFirms);
  // The first firm is found by its first name word.
  const json names = ReadLines(fs::path(Path("src")) / "dbName.jsonl").at(0);
  const std::string word = names.at("name").get<std::string>();
  TQueryRec query;
  // A name with neither space nor hyphen is used whole, as substr then takes everything up to
  // npos.
  query.Name.Text = Utf8ToCp1251(word.substr(0, word.find_first_of(" -")));
  TQueryResult result;
  RunQuery(*book, result, query);
  // Record 1 has to be among the hits; other firms may match the same word.
  EXPECT_TRUE(orb::BitsOf(*result.Records).Get(1)) << word;
  book->CloseContext();

  // Records of one firm in several rubrics share its ID and agree otherwise;
  // points lie on the map.
  std::map<int64_t, json> byId;
  int shared = 0;
  for (json row : firms) {
    // These two fields may differ between rows of one firm; the rest must compare equal.
    row.erase("_nRec");
    row.erase("RubricRec");
    const int64_t id = row["ID"].get<int64_t>();
    if (byId.count(id) != 0) {
      ++shared;
      EXPECT_EQ(byId[id], row) << id;
    }
    byId[id] = row;
  }
  // Without a single repeated ID the comparison above would have tested nothing.
  EXPECT_GT(shared, 0);
  for (const json& row : ReadLines(fs::path(Path("src")) / "dbAddress.jsonl")) {
    // Unsigned, so that the shift brings in zeros: 0x80010002 gives the halves 0x0002 and 0x8001.
    const auto point = static_cast<uint32_t>(row.at("Coords").get<int32_t>());
    EXPECT_NE(point & 0xFFFF, 0u);
    EXPECT_NE(point >> 16, 0u);
  }
}

}  // namespace
}  // namespace zor::synth
