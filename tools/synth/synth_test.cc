#include "tools/synth/synth.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "directory/testing/fixture.h"
#include "platform/cp1251.h"
#include "tools/source/schema.h"

namespace zor::synth {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using source::TFieldInfo;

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
  WriteSource(Path("a"), {500, 7});
  WriteSource(Path("b"), {500, 7});
  WriteSource(Path("c"), {500, 8});
  for (const source::TTableSpec& spec : source::SchemaTables(source::TSchemaKind::kBook)) {
    const std::string file = std::string(spec.Name) + ".jsonl";
    EXPECT_EQ(ReadAll(fs::path(Path("a")) / file), ReadAll(fs::path(Path("b")) / file)) << file;
  }
  EXPECT_NE(ReadAll(fs::path(Path("a")) / "dbCompany.jsonl"),
            ReadAll(fs::path(Path("c")) / "dbCompany.jsonl"));
}

TEST_F(SynthTest, BadFirmCountsAreRefused) {
  EXPECT_THROW(WriteSource(Path("x"), {0, 1}), std::runtime_error);
  EXPECT_THROW(WriteSource(Path("x"), {kMaxFirms + 1, 1}), std::runtime_error);
}

// Every record of every table against the declarations of a real book: known
// fields, values in range, texts within their slots, references to records
// that exist, record number = ID in the dictionaries.
TEST_F(SynthTest, RecordsFitTheDeclarationsAndReferencesResolve) {
  constexpr int64_t kFirms = 3000;
  WriteSource(Path("src"), {kFirms, 3});
  orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(Path("book"), 6);

  const auto tables = source::SchemaTables(source::TSchemaKind::kBook);
  std::map<std::string, std::vector<json>> records;
  std::map<std::string, std::set<int64_t>> recNos, ids;
  for (const source::TTableSpec& spec : tables) {
    const fs::path file = fs::path(Path("src")) / (std::string(spec.Name) + ".jsonl");
    ASSERT_TRUE(fs::exists(file)) << file;
    auto& rows = records[std::string(spec.Name)];
    rows = ReadLines(file);
    EXPECT_FALSE(rows.empty()) << spec.Name;
    for (const json& row : rows) {
      recNos[std::string(spec.Name)].insert(row.at("_nRec").get<int64_t>());
      if (row.contains("ID")) ids[std::string(spec.Name)].insert(row["ID"].get<int64_t>());
    }
  }
  EXPECT_EQ(records["dbCompany"].size(), static_cast<size_t>(kFirms));

  auto checkValue = [&](const TFieldInfo& field, const json& value, const std::string& where) {
    if (field.IsText()) {
      ASSERT_TRUE(value.is_string()) << where;
      bool ok = false;
      const std::string text = Utf8ToCp1251(value.get<std::string>(), &ok);
      EXPECT_TRUE(ok) << where;
      EXPECT_LE(static_cast<int32_t>(text.size()), field.MaxTextLength()) << where;
      return;
    }
    if (field.Type == orb::ftQuad) {
      EXPECT_TRUE(value.is_number()) << where;
      return;
    }
    ASSERT_TRUE(value.is_number_integer()) << where;
    const auto v = value.get<int64_t>();
    const int64_t low = field.Type == orb::ftLong ? INT32_MIN : 0;
    const int64_t high = field.Type == orb::ftByte   ? 255
                         : field.Type == orb::ftWord ? 65535
                                                     : INT32_MAX;
    EXPECT_TRUE(v >= low && v <= high) << where << " = " << v;
    if (field.Ref != nullptr && v != 0) {
      const std::string target(field.Ref->Target);
      const auto& known = field.Ref->ById ? ids[target] : recNos[target];
      EXPECT_TRUE(known.count(v)) << where << " = " << v << " names no record of " << target;
    }
  };

  for (const source::TTableSpec& spec : tables) {
    const auto fields = source::TableFields(spec, *source::TableOf(spec, *book).RecordType());
    for (const json& row : records[std::string(spec.Name)]) {
      const std::string at = std::string(spec.Name) + " " + row["_nRec"].dump();
      const int64_t nRec = row["_nRec"].get<int64_t>();
      EXPECT_TRUE(nRec >= 1 && nRec <= source::kMaxRecordNumber) << at;
      if (spec.Dictionary) {
        EXPECT_EQ(row.value("ID", int64_t{0}), nRec) << at;
      }
      for (const auto& [key, value] : row.items()) {
        if (key == "_nRec") continue;
        const TFieldInfo* field = source::FindFieldInfo(fields, key);
        ASSERT_NE(field, nullptr) << at << ": unknown field " << key;
        const std::string where = at + "." + key;
        if (!field->IsArray() && field->Type != orb::ftGroup) {
          checkValue(*field, value, where);
          continue;
        }
        ASSERT_TRUE(value.is_array()) << where;
        EXPECT_LE(static_cast<int32_t>(value.size()), field->Count) << where;
        for (const json& element : value) {
          if (field->Type != orb::ftGroup) {
            checkValue(*field, element, where);
            continue;
          }
          for (const auto& [subKey, subValue] : element.items()) {
            const TFieldInfo* sub = nullptr;
            for (const TFieldInfo& s : field->Subs)
              if (source::SameName(s.Key, subKey)) sub = &s;
            ASSERT_NE(sub, nullptr) << where << ": unknown sub-field " << subKey;
            checkValue(*sub, subValue, where + "." + subKey);
          }
        }
      }
    }
  }
  book->CloseContext();

  // Packed points stay on the map (x and y below 65536, not 0).
  for (const json& row : records["dbAddress"]) {
    const auto point = static_cast<uint32_t>(row.at("Coords").get<int32_t>());
    EXPECT_NE(point & 0xFFFF, 0u);
    EXPECT_NE(point >> 16, 0u);
  }
  // Several records of one firm (another rubric) share its ID and agree otherwise.
  std::map<int64_t, json> byId;
  int shared = 0;
  for (json row : records["dbCompany"]) {
    row.erase("_nRec");
    row.erase("RubricRec");
    const int64_t id = row["ID"].get<int64_t>();
    if (byId.count(id) != 0) {
      ++shared;
      EXPECT_EQ(byId[id], row) << id;
    }
    byId[id] = row;
  }
  EXPECT_GT(shared, 0);
}

}  // namespace
}  // namespace zor::synth
