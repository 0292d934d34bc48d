// zor-dump against zor-build, both run as child processes: sources that use
// every table and field are built, dumped and built again into the same
// bytes; the dumped records equal the source; errors are one line and a
// failed dump leaves no folder behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "directory/book_context.h"
#include "directory/record_builder.h"
#include "directory/testing/fixture.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "platform/cp1251.h"
#include "tools/dump/dump.h"
#include "tools/source/schema.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child
// processes.
extern char** environ;

namespace zor::source {
// Names the test parameter in test output.
void PrintTo(TSchemaKind kind, std::ostream* out) {
  *out << (kind == TSchemaKind::kBook ? "book" : "info");
}
}  // namespace zor::source

namespace zor::dump {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using source::TFieldInfo;
using source::TSchemaKind;
using source::TTableDef;

const std::string kBuildTool = ZOR_BUILD_TOOL;
const std::string kDumpTool = ZOR_DUMP_TOOL;
const std::string kTestData = ZOR_DUMP_TESTDATA;
const std::string kDemoData = ZOR_DEMO_DATA;

// A Status of -1 means that the tool did not start or did not exit normally, for example because a
// signal ended it.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A file that cannot be opened reads as empty text, with no error. Tests that compare two files
// therefore also need a check that the text is not empty.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is closed on return, so a tool started afterwards finds the whole text in the file.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The newline is dropped and a final one adds no empty line: "a\nb\n" and "a\nb" both give two
// lines, and empty text gives none. Counting lines thus works for one-line messages.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in a folder, sorted.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; without sorting, equal folders could compare as
  // different.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : FileNames(folder)) contents[name] = ReadText(folder / name);
  return contents;
}

// The same file names with the same bytes; a difference is reported by file
// and first differing line.
void ExpectSameFolders(const fs::path& expected, const fs::path& actual) {
  const auto a = FolderContents(expected);
  const auto b = FolderContents(actual);
  // Must stay a fatal check before the loop: it returns on differing names, so `b.at(name)` below
  // cannot throw.
  ASSERT_EQ(FileNames(expected), FileNames(actual)) << expected << " vs " << actual;
  for (const auto& [name, text] : a) {
    // Whole texts decide, and lines serve just to locate the difference. If the texts differ in
    // the final newline alone, both sides are reported as "(end)".
    if (text == b.at(name)) continue;
    const std::vector<std::string> x = Lines(text);
    const std::vector<std::string> y = Lines(b.at(name));
    size_t line = 0;
    while (line < x.size() && line < y.size() && x[line] == y[line]) ++line;
    ADD_FAILURE() << name << " differs at line " << line + 1 << ":\n  "
                  << (line < x.size() ? x[line] : "(end)") << "\n  "
                  << (line < y.size() ? y[line] : "(end)");
  }
}

const char* SchemaArg(TSchemaKind kind) {
  return kind == TSchemaKind::kBook ? "book" : "info";
}

class DumpTest : public fixture::DirectoryTest {
 protected:
  void SetUp() override {
    fixture::DirectoryTest::SetUp();
    // Made before a test lists its folder, so the captured output of later runs does not show up
    // as a new entry in before-and-after comparisons.
    fs::create_directory(Path("tool"));
  }

  // Runs a tool with no input; its output and error output are collected.
  TRun Run(const std::vector<std::string>& args) {
    const std::string out = Path("tool/out");
    const std::string err = Path("tool/err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the child before the program starts. Output goes to files and
    // not to pipes, so a child that prints a lot cannot block while the parent waits for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the spawn call. posix_spawn wants
    // non-const pointers and a null pointer as the end mark.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    TRun run;
    // The program name is used as a path, with no search in PATH, so `args[0]` has to be the
    // tool's full or relative path. The result is an error number, and 0 means started.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      return run;
    }
    int status = 0;
    // Waiting first is what makes the two capture files complete when they are read below. The
    // next run truncates them, hence the copies in TRun.
    waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
  }

  // A fatal assertion leaves just this function, not the test. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop there too; the same holds for DumpOk.
  void Build(TSchemaKind kind, const std::string& source, const std::string& base) {
    const TRun run = Run({kBuildTool, "-q", SchemaArg(kind), source, base});
    ASSERT_EQ(run.Status, 0) << run.Err;
  }

  TRun Dump(const std::string& base, const std::string& outDir) {
    return Run({kDumpTool, base, outDir});
  }

  // Stricter than an exit status of 0: a warning on the error output also fails it. Tests that
  // expect warnings or errors call Dump and look at the result themselves.
  void DumpOk(const std::string& base, const std::string& outDir) {
    const TRun run = Dump(base, outDir);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
  }

  // The top-level fields of every table of a built base, by table name.
  std::map<std::string, std::vector<TFieldInfo>> SchemaFields(TSchemaKind kind,
                                                              const std::string& base) {
    // Opens the base inside the test process, not through a tool, because the field lists are
    // taken from the record types of an open context.
    TOpenBase open = OpenBase(base);
    EXPECT_EQ(open.Kind, kind);
    std::map<std::string, std::vector<TFieldInfo>> fields;
    for (const TTableDef& def : source::SchemaTables(kind)) {
      TvntTable& table = source::TableOf(def, *open.Context);
      fields[std::string(def.Name)] = source::TableFields(def, *table.RecordType());
    }
    return fields;
  }
};

// ---------------------------------------------------------------------------
// Comparing a source record with its dump

// The value a field takes when a source leaves it out.
bool IsDefault(const TFieldInfo& field, const Json& value) {
  // The order of the tests matters: null is a default for any field, and an array field is judged
  // as a list before its element type is looked at.
  if (value.is_null()) return true;
  if (field.IsArray()) return value.is_array() && value.empty();
  if (field.IsText()) return value == "";
  // Missing coordinates count as 0, so {} and {"x":0} are defaults while {"x":5} is not. A point
  // given as a plain number falls through to the last test.
  if (field.PackedPoint && value.is_object())
    return value.value("x", 0) == 0 && value.value("y", 0) == 0;
  return value.is_number() && value == 0;
}

// A packed point in either source form, as its 32-bit number.
int64_t PackedPoint(const Json& value) {
  // x takes the low 16 bits and y the bits above: {"x":1030,"y":1040} gives 1030 + 1040 * 65536 =
  // 68158470. This holds for x from 0 to 65535; outside that range its bits would mix with those
  // of y.
  if (value.is_object()) return value.value("x", int64_t{0}) | (value.value("y", int64_t{0}) << 16);
  return value.get<int64_t>();
}

// Fields that may hold something other than the default in the dump although the source left them
// out. ExpectSameRecord skips its default check for them. "ID" counts just in dictionary tables
// and is matched in any letter case.
bool IsDerived(const TTableDef& def, const TFieldInfo& field) {
  return field.Key == "howChilds" || field.Key == "orderByAddr" || field.Key == "infoByte" ||
         (def.Dictionary && source::SameName(field.Key, "ID"));
}

// One value of a plain field, an array element or a sub-field.
void ExpectSameScalar(const TFieldInfo& field, const Json& given, const Json& dumped,
                      const std::string& where) {
  if (field.PackedPoint) {
    // Both sides are reduced to the number first, since the source may use either form while the
    // dump is held to one.
    EXPECT_EQ(PackedPoint(given), PackedPoint(dumped)) << where;
    // The dump writes the object form, or 0 for no point.
    EXPECT_TRUE(dumped.is_object() || dumped == 0) << where << " = " << dumped;
    return;
  }
  if (field.Type == orb::ftQuad) {
    // The dump has to write a real with a fraction or exponent, 2.0 and not 2, or it would be
    // parsed as an integer here.
    ASSERT_TRUE(dumped.is_number_float()) << where;
    const double a = given.get<double>();
    const double b = dumped.get<double>();
    EXPECT_EQ(a, b) << where;
    // Needed besides the comparison above because -0.0 == 0.0 is true; a lost minus sign would
    // change the bytes of the rebuilt base.
    EXPECT_EQ(std::signbit(a), std::signbit(b)) << where;
    return;
  }
  EXPECT_EQ(given, dumped) << where;
}

// One element of a group: sub-fields left out of the source are defaults.
void ExpectSameGroupElement(const TFieldInfo& group, const Json& given, const Json& dumped,
                            const std::string& where) {
  ASSERT_TRUE(given.is_object()) << where;
  ASSERT_TRUE(dumped.is_object()) << where;
  // Equal size together with the `contains` check in the loop means that the dump has exactly the
  // expected sub-fields, with none extra.
  ASSERT_EQ(dumped.size(), group.Subs.size()) << where;
  for (const TFieldInfo& sub : group.Subs) {
    ASSERT_TRUE(dumped.contains(sub.Key)) << where << "." << sub.Key;
    const Json& dumpedSub = dumped[sub.Key];
    // An explicit null is treated like a sub-field that was left out.
    if (given.contains(sub.Key) && !given[sub.Key].is_null()) {
      ExpectSameScalar(sub, given[sub.Key], dumpedSub, where + "." + sub.Key);
    } else {
      EXPECT_TRUE(IsDefault(sub, dumpedSub)) << where << "." << sub.Key << " = " << dumpedSub;
    }
  }
}

// The value of one top-level field of a source object against the dumped one.
void ExpectSameValue(const TFieldInfo& field, const Json& given, const Json& dumped,
                     const std::string& where) {
  const bool group = field.Type == orb::ftGroup;
  if (!field.IsArray()) {
    if (group) {
      ExpectSameGroupElement(field, given, dumped, where);
    } else {
      ExpectSameScalar(field, given, dumped, where);
    }
    return;
  }
  ASSERT_TRUE(given.is_array() && dumped.is_array()) << where;
  // Fatal, because the loop uses one index for both arrays.
  ASSERT_EQ(given.size(), dumped.size()) << where;
  for (size_t i = 0; i < given.size(); ++i) {
    // Positions in messages count from 1, so "[1]" is `given[0]`.
    const std::string element = where + "[" + std::to_string(i + 1) + "]";
    if (group) {
      ExpectSameGroupElement(field, given[i], dumped[i], element);
    } else {
      ExpectSameScalar(field, given[i], dumped[i], element);
    }
  }
}

// infoByte given as named bits fixes just those bits.
void ExpectInfoBits(const Json& given, const Json& dumped, const std::string& where) {
  // The position in this table is the bit number. A dumped value of 129 is 10000001 in binary, so
  // "fax" (bit 0) and "branches" (bit 7) must be true where given, and the other names false.
  static const char* const kNames[8] = {"fax",        "advert", "bit2",         "bit3",
                                        "noHeadLink", "bit5",   "otherRubrics", "branches"};
  const int bits = dumped.get<int>();
  for (int bit = 0; bit < 8; ++bit) {
    // A name the source does not mention is not checked, since that bit may be set by the build.
    if (!given.contains(kNames[bit])) continue;
    EXPECT_EQ(given[kNames[bit]].get<bool>(), ((bits >> bit) & 1) != 0)
        << where << " bit " << kNames[bit];
  }
}

void ExpectSameRecord(const TTableDef& def, const std::vector<TFieldInfo>& fields,
                      const Json& given, const OrderedJson& dumpedOrdered,
                      const std::string& where) {
  // "_nRec" first, then the fields in declaration order.
  std::vector<std::string> keys;
  // The order can be compared because ordered_json keeps keys as they stood in the line; plain
  // json would sort them. The expected list holds every field, so a dump that omits default values
  // fails here.
  for (const auto& item : dumpedOrdered.items()) keys.push_back(item.key());
  std::vector<std::string> expectedKeys = {"_nRec"};
  for (const TFieldInfo& field : fields) expectedKeys.push_back(field.Key);
  ASSERT_EQ(keys, expectedKeys) << where;

  // Converted to the unordered type so that values can be compared with `given`, which has that
  // type.
  const Json dumped = Json::parse(dumpedOrdered.dump());
  EXPECT_EQ(given["_nRec"], dumped["_nRec"]) << where;
  for (const TFieldInfo& field : fields) {
    const std::string name = where + " " + field.Name;
    const Json& value = dumped[field.Key];
    // A derived field that the source left out is not compared at all here; its value is covered
    // by the byte comparison of the rebuilt base.
    if (!given.contains(field.Key) || given[field.Key].is_null()) {
      if (!IsDerived(def, field)) {
        EXPECT_TRUE(IsDefault(field, value)) << name << " = " << value;
      }
      continue;
    }
    const Json& source = given[field.Key];
    // Just the object form is compared bit by bit. An infoByte given as a number goes on to the
    // ordinary comparison and must match in full.
    if (field.Key == "infoByte" && source.is_object()) {
      ExpectInfoBits(source, value, name);
      continue;
    }
    ExpectSameValue(field, source, value, name);
  }
}

std::vector<Json> ReadRecords(const fs::path& file) {
  std::vector<Json> records;
  // A blank or malformed line makes the parser throw, which fails the test. A missing file gives
  // an empty list.
  for (const std::string& line : Lines(ReadText(file))) records.push_back(Json::parse(line));
  return records;
}

// Whether a source value of a field is used (not the default) anywhere in
// the records, sub-fields of groups by element.
bool Used(const TFieldInfo& field, const TFieldInfo* sub, const std::vector<Json>& records) {
  for (const Json& record : records) {
    if (!record.contains(field.Key)) continue;
    const Json& value = record[field.Key];
    // With no sub-field given the value is judged as a whole; otherwise it is walked as a list of
    // group elements, and one element with a non-default value is enough.
    if (sub == nullptr) {
      if (!IsDefault(field, value)) return true;
      continue;
    }
    for (const Json& element : value)
      if (element.contains(sub->Key) && !IsDefault(*sub, element[sub->Key])) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Round trips

class RoundTripTest : public DumpTest, public ::testing::WithParamInterface<TSchemaKind> {};

// The path is source, base "first", "dump1", base "second", "dump2". Bases are compared with each
// other, dumps with each other, and "dump1" also with the source, so an error that build and dump
// share in a symmetric way can still show up.
TEST_P(RoundTripTest, BuildDumpBuildGivesTheSameFilesAndTheSourceRecords) {
  const TSchemaKind kind = GetParam();
  const fs::path source = fs::path(kTestData) / SchemaArg(kind);
  const std::string first = Path("first");
  const std::string second = Path("second");
  ASSERT_NO_FATAL_FAILURE(Build(kind, source.string(), first));

  // Dump is used instead of DumpOk because the summary line on standard output is examined as
  // well.
  const TRun dump = Dump(first, Path("dump1"));
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  EXPECT_EQ(dump.Err, "");
  EXPECT_EQ(Lines(dump.Out).size(), 1u) << dump.Out;
  EXPECT_NE(dump.Out.find(std::string("zor-dump: ") + SchemaArg(kind) + ","), std::string::npos)
      << dump.Out;

  // The dump spells out defaults and derived fields that the source may omit. Equal bytes
  // therefore also show that stating them changes nothing.
  ASSERT_NO_FATAL_FAILURE(Build(kind, Path("dump1"), second));
  for (const char* extension : {".db1", ".db2", ".db3"}) {
    const std::string a = ReadText(first + extension);
    // Guards the next check: two missing files would both read as empty and compare equal.
    EXPECT_FALSE(a.empty()) << extension;
    // A plain comparison inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(a == ReadText(second + extension)) << extension << " differs after the round trip";
  }
  // The dump is deterministic.
  ASSERT_NO_FATAL_FAILURE(DumpOk(second, Path("dump2")));
  ExpectSameFolders(Path("dump1"), Path("dump2"));

  const auto schemaFields = SchemaFields(kind, first);
  for (const TTableDef& def : source::SchemaTables(kind)) {
    const std::string file = std::string(def.Name) + ".jsonl";
    const std::vector<TFieldInfo>& fields = schemaFields.at(std::string(def.Name));
    const std::vector<Json> given = ReadRecords(source / file);
    // The source is complete: every table and every field (sub-fields of
    // every group) hold a value other than the default somewhere.
    ASSERT_FALSE(given.empty()) << file << " missing from the test source";
    for (const TFieldInfo& field : fields) {
      if (field.Type != orb::ftGroup) {
        EXPECT_TRUE(Used(field, nullptr, given)) << file << ": " << field.Name << " unused";
        continue;
      }
      for (const TFieldInfo& sub : field.Subs)
        EXPECT_TRUE(Used(field, &sub, given)) << file << ": " << sub.Name << " unused";
    }

    std::vector<OrderedJson> dumped;
    for (const std::string& line : Lines(ReadText(fs::path(Path("dump1")) / file)))
      dumped.push_back(OrderedJson::parse(line));
    ASSERT_EQ(dumped.size(), given.size()) << file;
    std::map<int64_t, const Json*> byRecord;
    // The pointers stay valid because `given` is not changed any more. Equal counts, rising record
    // numbers and a hit here for each dumped record together make the match one to one; a number
    // used twice in the source would leave some dumped record without a partner.
    for (const Json& record : given) byRecord[record["_nRec"].get<int64_t>()] = &record;
    // Starting from 0 also demands that record numbers begin at 1 or higher.
    int64_t previous = 0;
    for (const OrderedJson& record : dumped) {
      const int64_t nRec = record["_nRec"].get<int64_t>();
      EXPECT_GT(nRec, previous) << file << ": records out of order";
      previous = nRec;
      ASSERT_EQ(byRecord.count(nRec), 1u) << file << " record " << nRec;
      ExpectSameRecord(def, fields, *byRecord[nRec], record,
                       file + " record " + std::to_string(nRec));
    }
  }
}

// The last argument names the two instances "book" and "info", so that they can be picked by a
// test filter.
INSTANTIATE_TEST_SUITE_P(Schemas, RoundTripTest,
                         ::testing::Values(TSchemaKind::kBook, TSchemaKind::kReference),
                         [](const auto& info) { return std::string(SchemaArg(info.param)); });

// The demo sources are dumps themselves: building and dumping them gives
// them back byte for byte.
TEST_F(DumpTest, DemoSourcesBuildAndDumpBackUnchanged) {
  for (const TSchemaKind kind : {TSchemaKind::kBook, TSchemaKind::kReference}) {
    const fs::path demo = fs::path(kDemoData) / SchemaArg(kind);
    const std::string base = Path(std::string("demo_") + SchemaArg(kind));
    // These sources need not use every field, so the folder comparison is the whole check here,
    // without the completeness tests of the round trip above.
    ASSERT_NO_FATAL_FAILURE(Build(kind, demo.string(), base));
    ASSERT_NO_FATAL_FAILURE(DumpOk(base, base + "_dump"));
    ExpectSameFolders(demo, base + "_dump");
  }
}

// Bases written by the directory layer itself (not by zor-build) dump with
// their records and rebuild into bases that dump the same.
TEST_F(DumpTest, FixtureBasesDumpAndRebuild) {
  fixture::WriteBook(Path("zor0"), fixture::FillFixtureBook);
  fixture::WriteReference(Path("info"), fixture::FillFixtureReference);
  std::map<std::string, std::string> files;
  // The bytes are taken before the first dump, to be compared with the files afterwards.
  for (const char* name : {"zor0.db1", "zor0.db2", "zor0.db3", "info.db1", "info.db2", "info.db3"})
    files[name] = ReadText(Path(name));
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("zor0"), Path("book")));
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("info"), Path("ref")));
  // Read only.
  for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadText(Path(name)) == bytes) << name;

  // A file exists just for a table with records, so these counts also say how many tables the
  // fixture fills. A table added to the fixture changes them.
  EXPECT_EQ(FileNames(Path("book")).size(), 18u);
  EXPECT_EQ(FileNames(Path("ref")).size(), 10u);
  const std::vector<Json> firms = ReadRecords(fs::path(Path("book")) / "dbCompany.jsonl");
  ASSERT_EQ(firms.size(), 11u);
  // The index is the line's position, counted from 0, and not the record number.
  EXPECT_EQ(firms[0]["ID"], 101);
  EXPECT_EQ(firms[0]["remark"], "Скидки пенсионерам");
  EXPECT_EQ(firms[0]["PhFax"][1]["numberType"], 2);
  EXPECT_EQ(firms[1]["DicRemark"],
            Json::parse(R"([{"dicIndex":2,"typeRec":1,"remark":"по будням"}])"));
  EXPECT_EQ(firms[2]["PhFax"][0]["numberadd"], "88002000^15");
  const std::vector<Json> addresses = ReadRecords(fs::path(Path("book")) / "dbAddress.jsonl");
  EXPECT_EQ(addresses[1]["Coords"], Json::parse(R"({"x":1030,"y":1040})"));
  // A point that is not set is dumped as the number 0, unlike the object in the line before.
  EXPECT_EQ(addresses[5]["Coords"], 0);
  const std::vector<Json> maps = ReadRecords(fs::path(Path("book")) / "dbMap.jsonl");
  EXPECT_EQ(maps[1]["scaleX"], 2.0);
  const std::vector<Json> fotos = ReadRecords(fs::path(Path("ref")) / "dbFoto.jsonl");
  ASSERT_EQ(fotos.size(), 5u);
  EXPECT_EQ(fotos[1]["Coords"], Json::parse(R"({"x":103,"y":104})"));
  const std::vector<Json> zones = ReadRecords(fs::path(Path("ref")) / "dbTarifZone.jsonl");
  // Comparing the whole object also shows that the record has no further keys.
  EXPECT_EQ(zones[1], Json::parse(R"({"_nRec":2,"Name":"Зона 2"})"));

  ASSERT_NO_FATAL_FAILURE(Build(TSchemaKind::kBook, Path("book"), Path("book2")));
  ASSERT_NO_FATAL_FAILURE(Build(TSchemaKind::kReference, Path("ref"), Path("ref2")));
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("book2"), Path("book2_dump")));
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("ref2"), Path("ref2_dump")));
  // Dumps are compared here, not the base files: the rebuilt base has to hold the same records,
  // whatever its byte layout.
  ExpectSameFolders(Path("book"), Path("book2_dump"));
  ExpectSameFolders(Path("ref"), Path("ref2_dump"));
}

// BASE may name one of the three files, in any letter case of the names.
TEST_F(DumpTest, BaseNamedByItsFiles) {
  fixture::WriteReference(Path("info"), fixture::FillFixtureReference);
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("info"), Path("plain")));
  // "INFO" exercises the search for the file name alone. "Info.DB2" also needs the extension cut
  // off in upper case: it becomes "Info", and "Info.db1" is then found as "info.db1".
  for (const char* form : {"info.db1", "info.db3", "INFO", "Info.DB2"}) {
    const std::string out = Path(std::string("out_") + form);
    ASSERT_NO_FATAL_FAILURE(DumpOk(Path(form), out)) << form;
    ExpectSameFolders(Path("plain"), out);
  }
}

// ---------------------------------------------------------------------------
// Errors and the output folder

// Stores a value in a parameter of a base's main container.
void SetMainParam(const std::string& path, std::string_view signature, int32_t param,
                  int32_t value) {
  // Declared before the container, which receives its address.
  orb::TContainerList list{std::string(signature)};
  auto* main = new orb::TPacketContainerV01(
      1, std::make_unique<orb::TMapFilePageDevice>(orb::kPageSize, 2, path), &list);
  main->SetParam(param, value);
  // The change must reach the file before the dump tool, a separate process, opens it.
  main->Flush();
}

TEST_F(DumpTest, ErrorsAreOneLineWithStatusTwoAndWriteNothing) {
  // A .db1 file alone is enough to pass ResolveBase, so this case and the empty one fail later, on
  // opening, under both schemas.
  WriteText(Path("junk.db1"), std::string(10000, 'x'));
  WriteText(Path("empty.db1"), "");
  WriteText(Path("file"), "");
  fixture::WriteReference(Path("info"), fixture::FillFixtureReference);
  fixture::WriteReference(Path("newer"), fixture::FillFixtureReference);
  // Changes the version and leaves the signature as it was. OpenBase then gets a signature error
  // from the book attempt alone and reports the reference one.
  SetMainParam(Path("newer.db1"), u8"База дополнений для ЗОР"_cp, kVersionParam, 9);
  fixture::WriteBook(Path("partial"), fixture::FillFixtureBook);
  // The main file still has the book signature, so the message must be about the book and not
  // "neither". The same goes for the shortened second file below.
  fs::remove(Path("partial.db3"));
  fixture::WriteBook(Path("short"), fixture::FillFixtureBook);
  fs::resize_file(Path("short.db2"), fs::file_size(Path("short.db2")) / 2);
  // A book that opens but whose street record 13 cannot be read: the
  // length byte of its name made larger than the record.
  fixture::WriteBook(Path("broken"), fixture::FillFixtureBook);
  bool damaged = false;
  for (const char* ext : {".db1", ".db2", ".db3"}) {
    std::string bytes = ReadText(Path(std::string("broken") + ext));
    // The text may lie in any of the three files, so they are searched in turn and the first hit
    // is changed. A hit at offset 0 would have no length byte before it. The new length is 255.
    const size_t at = bytes.find(u8"Ленинградский^ пр-т"_cp);
    if (at == std::string::npos || at == 0) continue;
    bytes[at - 1] = '\xFF';
    WriteText(Path(std::string("broken") + ext), bytes);
    damaged = true;
    break;
  }
  // Without this check a changed street name in the fixture would leave the base intact, and the
  // "broken" case would fail with a misleading message.
  ASSERT_TRUE(damaged);
  struct TCase {
    std::string Base;
    std::string Out;
    std::string Says;
  };
  const TCase cases[] = {
      {Path("none"), Path("out"), "none.db1: no such file"},
      {Path("junk"), Path("out"), "neither a book nor a reference base"},
      {Path("empty"), Path("out"), "neither a book nor a reference base"},
      {Path("newer"), Path("out"),
       "newer: reference base cannot be opened: Invalid DB version: 9, but not 8"},
      {Path("partial"), Path("out"), "partial: book cannot be opened: "},
      {Path("short"), Path("out"), "short: book cannot be opened: "},
      {Path("broken"), Path("out"), "zor-dump: dbStreet record 13: "},
      {Path("info"), Path("file"), "exists and is not a folder"},
  };
  for (const TCase& c : cases) {
    // Listing the whole test folder also catches leftovers under other names, such as a temporary
    // output folder.
    const auto before = FileNames(dir_);
    const TRun run = Dump(c.Base, c.Out);
    EXPECT_EQ(run.Status, 2) << c.Base;
    EXPECT_EQ(run.Out, "") << c.Base;
    ASSERT_EQ(Lines(run.Err).size(), 1u) << run.Err;
    // `rfind` with position 0 looks at the start alone, so a result of 0 means "begins with".
    EXPECT_EQ(run.Err.rfind("zor-dump: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(FileNames(dir_), before) << c.Base;
  }
  // No arguments, one, three, and an empty BASE. Just the beginning of the error output is
  // compared, so more lines may follow the usage line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{kDumpTool},
                                               {kDumpTool, Path("info")},
                                               {kDumpTool, Path("info"), Path("out"), "extra"},
                                               {kDumpTool, "", Path("out")}}) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err.rfind("usage: zor-dump BASE OUTDIR\n", 0), 0u) << run.Err;
    EXPECT_FALSE(fs::exists(Path("out")));
  }
  // Help that was asked for goes to standard output with status 0, whereas wrong arguments print
  // the usage to the error output with status 2.
  const TRun help = Run({kDumpTool, "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("usage: zor-dump BASE OUTDIR\n", 0), 0u);
}

// A book whose second table cannot be written (a real that is not finite)
// fails after its first table was written: neither a new folder nor an
// existing one shows anything of it.
TEST_F(DumpTest, FailedDumpLeavesNoHalfFolder) {
  // JSON has no form for NaN, so the record can be stored in the base but not dumped. The firm is
  // there to have one table written before the failure.
  fixture::WriteBook(Path("bad"), [](TvntContext& book) {
    TRecordBuilder firm(*book.dbCompany);
    firm.Set("ID", 1).Set("nameRec", 0).Store(1);
    TRecordBuilder map(*book.dbMap);
    map.Set("ID", 1).Real("scaleX", std::numeric_limits<double>::quiet_NaN()).Store(1);
  });
  const auto before = FileNames(dir_);
  TRun run = Dump(Path("bad"), Path("out/new"));
  EXPECT_EQ(run.Status, 2);
  ASSERT_EQ(Lines(run.Err).size(), 1u) << run.Err;
  EXPECT_NE(run.Err.find("dbMap record 1: scaleX: not a finite number"), std::string::npos)
      << run.Err;
  // Only the (empty) parent folder was made.
  EXPECT_EQ(FileNames(Path("out")), std::vector<std::string>{});

  fixture::WriteReference(Path("info"), fixture::FillFixtureReference);
  // The old folder holds reference tables and the failing dump is of a book, so a single file
  // slipping through would change the comparison below.
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("info"), Path("old")));
  const auto old = FolderContents(Path("old"));
  run = Dump(Path("bad"), Path("old"));
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(FolderContents(Path("old")), old);
}

// Dumping into an existing folder replaces the table files, removes those of
// tables that are empty now and keeps every other file.
TEST_F(DumpTest, DumpIntoAnExistingFolderReplacesTheTableFiles) {
  const fs::path full = fs::path(kTestData) / "book";
  fs::copy(full, Path("less"));
  // A source without this file builds a base whose dbMapDescript is empty, and the dump of that
  // base must then remove the file left by the fuller one.
  fs::remove(fs::path(Path("less")) / "dbMapDescript.jsonl");
  ASSERT_NO_FATAL_FAILURE(Build(TSchemaKind::kBook, full.string(), Path("full")));
  ASSERT_NO_FATAL_FAILURE(Build(TSchemaKind::kBook, Path("less"), Path("smaller")));
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("smaller"), Path("expected")));

  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("full"), Path("out")));
  ASSERT_TRUE(fs::exists(fs::path(Path("out")) / "dbMapDescript.jsonl"));
  // One file that belongs to no table and must stay, and one table file with wrong contents that
  // must be overwritten.
  WriteText(fs::path(Path("out")) / "notes.txt", "mine");
  WriteText(fs::path(Path("out")) / "dbName.jsonl", "stale");
  ASSERT_NO_FATAL_FAILURE(DumpOk(Path("smaller"), Path("out")));
  auto contents = FolderContents(Path("out"));
  EXPECT_EQ(contents["notes.txt"], "mine");
  // Once the foreign file is taken out, the folder must equal a dump into a fresh one, which
  // covers replaced, removed and unchanged tables at once.
  contents.erase("notes.txt");
  EXPECT_EQ(contents, FolderContents(Path("expected")));
}

// Byte 0x98 has no character: written as U+FFFD with a warning.
TEST_F(DumpTest, UnassignedByteIsWrittenWithAWarning) {
  fixture::WriteBook(Path("odd"), [](TvntContext& book) {
    TRecordBuilder name(*book.dbName);
    // The literal is split because "b" is a hexadecimal digit: written together, "\x98b" would be
    // read as one escape.
    name.Set("ID", 1)
        .Text("name",
              "a\x98"
              "b")
        .Store(1);
  });
  const TRun run = Dump(Path("odd"), Path("out"));
  // An inexact value is a warning, so the dump still succeeds and the file is written.
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(Lines(run.Err),
            std::vector<std::string>{"zor-dump: warning: dbName record 1: name: byte 0x98 has no "
                                     "character; written as U+FFFD"});
  const std::vector<Json> names = ReadRecords(fs::path(Path("out")) / "dbName.jsonl");
  ASSERT_EQ(names.size(), 1u);
  // EF BF BD is U+FFFD in UTF-8; the letters on both sides of the bad byte must survive.
  EXPECT_EQ(names[0]["name"],
            "a\xEF\xBF\xBD"
            "b");
}

// Progress reaches the record count of the whole base; a true answer stops
// the dump with nothing written.
TEST_F(DumpTest, ProgressCountsRecordsAndCanStopTheDump) {
  fixture::WriteBook(Path("zor0"), fixture::FillFixtureBook);
  std::vector<std::pair<int64_t, int64_t>> calls;
  // Called in the test process, since a callback cannot be passed to the tool.
  const TDumpSummary summary =
      DumpBase(Path("zor0"), Path("out"), [&](const std::string&, int64_t done, int64_t total) {
        calls.emplace_back(done, total);
        return false;
      });
  // The fixture has too few records for a call in the middle of a table, so the count equals the
  // number of book tables, empty ones included.
  ASSERT_EQ(calls.size(), 18u);  // one at the end of each table
  EXPECT_EQ(calls.back(), std::make_pair(summary.Records, summary.Records));
  // Pairs are ordered by `done` first and then by `total`; with a constant total this means that
  // the count does not go back.
  EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));

  int answered = 0;
  try {
    // The third call comes at the end of the third table, when earlier records have already gone
    // to the output object. The count checked below shows that no call follows the one that
    // answered true.
    DumpBase(Path("zor0"), Path("stopped"),
             [&](const std::string&, int64_t, int64_t) { return ++answered == 3; });
    ADD_FAILURE() << "not stopped";
  } catch (const EDumpError& e) {
    EXPECT_STREQ(e.what(), "interrupted");
  }
  EXPECT_EQ(answered, 3);
  EXPECT_FALSE(fs::exists(Path("stopped")));
  // The exact list also rules out a temporary folder left behind by the stopped dump.
  EXPECT_EQ(FileNames(dir_),
            (std::vector<std::string>{"out", "tool", "zor0.db1", "zor0.db2", "zor0.db3"}));
}

}  // namespace
}  // namespace zor::dump
