/*
 * Builds SQLite copies of the directory book and of the reference base from folders of JSON lines,
 * and answers searches on them with SQL. A build fills plain, word and trigram tables within one
 * transaction in a temporary file, which takes the target's place once everything has succeeded. A
 * search goes from the query record through FirmConditions and TSqlBuilder to one statement with
 * numbered parameters, and its rows come back as ascending record numbers. Builders and searches
 * share the TWordField constants, so both name the same tables. Query words come in code page 1251
 * and are converted to UTF-8 for SQLite.
 */
#include "bench/sqlite_book.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "bench/fts_words.h"
#include "directory/reference.h"
#include "directory/word_query.h"
#include "engine/tables/word_index.h"
#include "platform/cp1251.h"

namespace zor::bench {

namespace {

using nlohmann::json;
using TParam = std::variant<int64_t, std::string>;

// The highest record number, 16777215. Source records beyond it are refused, while numbers beyond
// it in a query list are dropped.
constexpr int64_t kRecordMask = 0xFFFFFF;
constexpr size_t kMaxWord = 254;  // longer words are in no index
// 1 MiB, the longest source line that ForEachRecord accepts.
constexpr size_t kMaxLine = 1 << 20;

// The text comes from the connection's latest error, so call this before another SQLite call on
// the same handle replaces it.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Runs all statements of a semicolon-separated text in order and stops at the first that fails.
void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied before it is freed and the copy goes
    // into the exception.
    const std::string text = message ? message : "error";
    sqlite3_free(message);
    throw std::runtime_error("SQLite: " + text + " in: " + sql.substr(0, 200));
  }
}

// A prepared statement, finalized on every path.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql) : FDb(db) {
    // When prepare fails SQLite leaves the statement null, so throwing from the constructor, which
    // skips the destructor, loses nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      Fail(db, "SQLite prepare " + sql.substr(0, 200));
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* get() const { return FStmt; }

  // Binds the values in order, runs the statement once and resets it.
  void Run(std::initializer_list<TParam> values) {
    int i = 0;
    // SQLite numbers parameters from 1, hence the increment before use.
    for (const TParam& v : values) Bind(FStmt, ++i, v);
    // Only SQLITE_DONE counts as success, so Run suits statements that return no rows.
    if (sqlite3_step(FStmt) != SQLITE_DONE) Fail(FDb, "SQLite insert");
    sqlite3_reset(FStmt);
    // A reset keeps the bound values; clearing them keeps one record's values from carrying over
    // into the next run.
    sqlite3_clear_bindings(FStmt);
  }

  static void Bind(sqlite3_stmt* stmt, int i, const TParam& v) {
    if (const auto* n = std::get_if<int64_t>(&v))
      sqlite3_bind_int64(stmt, i, *n);
    else {
      const std::string& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
      // statement runs. The explicit size lets the text contain zero bytes.
      sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Opens a connection with the word tokenizer registered. The caller owns the handle and must close
// it; on failure it is closed here.
sqlite3* OpenDb(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open normally still yields a handle that carries the error text. The text is copied
    // first, because closing the handle ends its life.
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  // FTS5 tokenizers belong to a connection and are not stored in the file, so readers need this
  // step as much as builders do.
  if (!RegisterWordTokenizer(db)) {
    sqlite3_close(db);
    throw std::runtime_error("SQLite has no FTS5");
  }
  return db;
}

// ---------------------------------------------------------------------------
// Reading a source folder

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The table files of a folder by lower-case table name.
std::map<std::string, std::filesystem::path> TableFiles(const std::string& dir) {
  std::map<std::string, std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::filesystem::path& p = entry.path();
    if (LowerAscii(p.extension().string()) != ".jsonl") continue;
    // "DbCompany.JSONL" is stored under "dbcompany". If two files differ only in case, the one
    // listed later replaces the other.
    files[LowerAscii(p.stem().string())] = p;
  }
  // If the folder cannot be opened the iterator starts at its end, the loop does nothing, and the
  // failure is reported here instead of as an empty folder.
  if (error) throw std::runtime_error(dir + ": " + error.message());
  return files;
}

// One object of a source line; field names match without regard to ASCII case.
class TRecord {
 public:
  // Both arguments are kept by reference, so the JSON object and the location text must outlive
  // the record and the records made by Sub.
  TRecord(const json& object, const std::string& where) : FObject(object), FWhere(where) {}

  const json* Field(std::string_view name) const {
    for (auto it = FObject.begin(); it != FObject.end(); ++it) {
      const std::string& key = it.key();
      if (key.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < key.size() && same; ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char d = name[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        same = c == d;
      }
      // A JSON null counts as a field that was left out, so Int gives 0, Text gives empty text and
      // Array gives no elements.
      if (same) return it->is_null() ? nullptr : &*it;
    }
    return nullptr;
  }
  bool Has(std::string_view name) const { return Field(name) != nullptr; }

  int64_t Int(std::string_view name) const { return IntOf(Field(name), name); }
  // Takes a value already looked up, such as an array element; `name` serves only the error
  // message. A missing value is 0, while text, fractions and booleans are refused.
  int64_t IntOf(const json* v, std::string_view name) const {
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
    throw std::runtime_error(FWhere + ": " + std::string(name) + ": not an integer");
  }
  // UTF-8 text; empty when left out.
  std::string Text(std::string_view name) const {
    const json* v = Field(name);
    if (!v) return std::string();
    if (!v->is_string())
      throw std::runtime_error(FWhere + ": " + std::string(name) + ": not a text");
    return v->get<std::string>();
  }
  // The elements of an array field (empty when left out).
  std::vector<json> Array(std::string_view name) const {
    const json* v = Field(name);
    if (!v) return {};
    if (!v->is_array())
      throw std::runtime_error(FWhere + ": " + std::string(name) + ": not an array");
    // The elements are copied into a vector of their own, and a range-for over the result keeps
    // that vector alive for the whole loop.
    return std::vector<json>(v->begin(), v->end());
  }
  // Wraps a nested object under the same location text, so its errors name the same file and line.
  TRecord Sub(const json& v) const {
    if (!v.is_object()) throw std::runtime_error(FWhere + ": group element is not an object");
    return TRecord(v, FWhere);
  }

 private:
  const json& FObject;
  const std::string& FWhere;
};

// Calls `each` for every record of the table's file (none when it is absent).
void ForEachRecord(const std::map<std::string, std::filesystem::path>& files,
                   const std::string& table, const std::function<void(const TRecord&)>& each) {
  const auto found = files.find(LowerAscii(table));
  // A table without a file is treated as empty, so a source folder may leave tables out.
  if (found == files.end()) return;
  const std::string file = found->second.string();
  std::ifstream in(found->second, std::ios::binary);
  if (!in) throw std::runtime_error(file + ": cannot be read");
  std::string line;
  int64_t number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so the number in a message is the real line number
    // of the file.
    ++number;
    // A UTF-8 byte order mark can stand only at the start of the file, and the JSON text begins
    // after it.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    // The file is opened in binary mode, so the carriage return of a Windows line end is still
    // there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string where = file + ":" + std::to_string(number);
    if (line.size() > kMaxLine) throw std::runtime_error(where + ": line longer than 1 MiB");
    json value;
    try {
      value = json::parse(line);
    } catch (const json::exception& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
    if (!value.is_object()) throw std::runtime_error(where + ": not an object");
    const TRecord record(value, where);
    const int64_t nRec = record.Int("_nRec");
    // A missing _nRec reads as 0 and is refused by the same test. Duplicates are not looked for
    // here; the primary keys of the main tables make the second insert fail.
    if (nRec < 1 || nRec > kRecordMask)
      throw std::runtime_error(where + ": _nRec: missing or out of range");
    // The record refers to `value` and `where` of this turn of the loop, so the callback must copy
    // whatever it wants to keep.
    each(record);
  }
  // The loop ends both at the end of the file and on a read error; only the latter sets bad.
  if (in.bad()) throw std::runtime_error(file + ": read error");
}

// A point field: an object {"x", "y"} or the packed number (x low 16 bits,
// y high 16 bits); (0, 0) when left out.
std::pair<int64_t, int64_t> PointOf(const TRecord& r, std::string_view name) {
  const json* p = r.Field(name);
  if (!p) return {0, 0};
  if (p->is_object()) {
    const TRecord point = r.Sub(*p);
    return {point.Int("x"), point.Int("y")};
  }
  // 131075 is 0x00020003 and gives x = 3 and y = 2. The unsigned cast keeps y right when the
  // packed number is negative: -65536 gives x = 0 and y = 65535.
  const auto packed = static_cast<uint32_t>(r.IntOf(p, name));
  return {packed & 0xFFFF, packed >> 16};
}

// A database written under path + ".tmp" and put in place by Commit.
class TNewDatabase {
 public:
  explicit TNewDatabase(const std::string& path) : FPath(path), FTemp(path + ".tmp") {
    // Removes what an interrupted build may have left, so that the CREATE statements start from an
    // empty file.
    std::filesystem::remove(FTemp);
    FDb = OpenDb(FTemp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // Journal and disk syncs are off for speed. A failed build cannot be rolled back then, but its
    // temporary file is thrown away as a whole. A negative cache size is in KiB, so this is 256
    // MiB.
    Exec(FDb,
         "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY;"
         "PRAGMA cache_size=-262144; PRAGMA locking_mode=EXCLUSIVE");
  }
  // Without a successful Commit the temporary file is removed, and whatever stood at the target
  // path stays as it was. The error code keeps the removal from throwing inside a destructor.
  ~TNewDatabase() {
    sqlite3_close(FDb);
    if (!FCommitted) {
      std::error_code error;
      std::filesystem::remove(FTemp, error);
    }
  }
  TNewDatabase(const TNewDatabase&) = delete;
  TNewDatabase& operator=(const TNewDatabase&) = delete;

  sqlite3* Db() const { return FDb; }

  void Commit() {
    // sqlite3_close refuses while a statement of the connection is still open, so every TStatement
    // must be gone before Commit is called.
    if (sqlite3_close(FDb) != SQLITE_OK) Fail(FDb, "SQLite close");
    // The handle is closed, and the destructor's sqlite3_close does nothing with a null pointer.
    FDb = nullptr;
    // Set as committed only after the rename: if it throws, the destructor still removes the
    // temporary file.
    std::filesystem::rename(FTemp, FPath);
    FCommitted = true;
  }

 private:
  std::string FPath;
  std::string FTemp;
  sqlite3* FDb = nullptr;
  bool FCommitted = false;
};

// The FTS5 tables of one word-searched field: words (exact and prefix) and
// trigrams of the words (substring and suffix). `wholeText` marks a field
// whose index has no word table: exact and prefix then match its first word.
struct TWordField {
  const char* Words;
  const char* Trigrams;
  bool WholeText;
};

constexpr TWordField kNameWords{"name_words", "name_tri", false};
constexpr TWordField kRubricWords{"rubric_words", "rubric_tri", false};
constexpr TWordField kStreetWords{"street_words", "street_tri", false};
constexpr TWordField kHouseWords{"house_words", "house_tri", false};
constexpr TWordField kPhoneWords{"phone_words", "phone_tri", false};
// As a whole-text field, a code is matched by exact and prefix searches from its beginning only,
// and not at a later word.
constexpr TWordField kPostcodeWords{"postcode_words", "postcode_tri", true};
constexpr TWordField kPhCodeWords{"phcode_words", "phcode_tri", true};
constexpr TWordField kCountryCodeWords{"country_code_words", "country_code_tri", false};
// The word-indexed fields of the reference base; post codes are indexed as
// whole texts (the number's digits).
constexpr TWordField kCountryNameWords{"country_name_words", "country_name_tri", false};
constexpr TWordField kStateNameWords{"state_name_words", "state_name_tri", false};
constexpr TWordField kTownNameWords{"town_name_words", "town_name_tri", false};
constexpr TWordField kTownCodeWords{"town_code_words", "town_code_tri", false};
constexpr TWordField kPostTownNameWords{"posttown_name_words", "posttown_name_tri", false};
constexpr TWordField kPostStreetNameWords{"poststreet_name_words", "poststreet_name_tri", false};
constexpr TWordField kPostCodeNoWords{"postcode_no_words", "postcode_no_tri", true};
constexpr TWordField kPostCodeOldWords{"postcode_old_words", "postcode_old_tri", true};
constexpr TWordField kPost2StreetCodeWords{"post2street_code_words", "post2street_code_tri", true};
constexpr TWordField kFotoNameWords{"foto_name_words", "foto_name_tri", false};
// Drives both the creation and the optimizing of the reference tables. A field missing here would
// have no tables, and preparing its TWordLoader would fail.
constexpr const TWordField* kReferenceWordFields[] = {
    &kCountryNameWords, &kCountryCodeWords,     &kStateNameWords,      &kTownNameWords,
    &kTownCodeWords,    &kPostTownNameWords,    &kPostStreetNameWords, &kPostCodeNoWords,
    &kPostCodeOldWords, &kPost2StreetCodeWords, &kFotoNameWords};

// The word table is contentless: it keeps the index and gives back row numbers, but not the text.
// The prefix option adds indexes for prefixes of two and three characters.
void CreateWordTables(sqlite3* db, const TWordField& field) {
  // Positions are needed only for the first-word match of whole texts.
  Exec(db, std::string("CREATE VIRTUAL TABLE ") + field.Words +
               " USING fts5(t, tokenize='zorwords', content='', prefix='2 3', detail=" +
               (field.WholeText ? "full" : "none") + ")");
  // This table keeps its text, because Term compares short patterns with column t directly.
  Exec(db, std::string("CREATE VIRTUAL TABLE ") + field.Trigrams +
               " USING fts5(t, tokenize='trigram case_sensitive 1')");
}

// Inserts a record's text into both tables of a field (nothing for no words).
class TWordLoader {
 public:
  TWordLoader(sqlite3* db, const TWordField& field)
      : FWords(db, std::string("INSERT INTO ") + field.Words + "(rowid, t) VALUES (?, ?)"),
        FTrigrams(db, std::string("INSERT INTO ") + field.Trigrams + "(rowid, t) VALUES (?, ?)") {}
  // The same row number goes into both tables, so either one leads back to the source record. The
  // word table gets the original text for its tokenizer, the trigram table the words prepared by
  // SubstringText.
  void Add(int64_t rowid, const std::string& utf8) {
    const std::string words = SubstringText(utf8);
    // A text without words adds no row to either table, so no word search can return that record.
    if (words.empty()) return;
    FWords.Run({rowid, utf8});
    FTrigrams.Run({rowid, words});
  }

 private:
  TStatement FWords;
  TStatement FTrigrams;
};

// The special 'optimize' insert merges an FTS5 index into one segment, which makes look-ups
// cheaper. It belongs after the last insert into the table.
void OptimizeWordTables(sqlite3* db, const TWordField& field) {
  for (const char* table : {field.Words, field.Trigrams})
    Exec(db, std::string("INSERT INTO ") + table + "(" + table + ") VALUES ('optimize')");
}

// ---------------------------------------------------------------------------
// Queries

// The first 255 bytes of a short-string field of the query record.
std::string ShortString(const std::string& text) {
  return text.substr(0, std::min<size_t>(text.size(), 255));
}

// An FTS5 string: the text in double quotes, inner quotes doubled.
std::string FtsString(const std::string& utf8) {
  std::string s = "\"";
  for (const char c : utf8) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

// A piece of an identifier list as a number (blanks around it and a sign
// allowed; anything else, or a value beyond 32 bits, is 0).
int64_t PieceValue(std::string_view piece) {
  while (!piece.empty() && static_cast<uint8_t>(piece.front()) <= ' ') piece.remove_prefix(1);
  while (!piece.empty() && static_cast<uint8_t>(piece.back()) <= ' ') piece.remove_suffix(1);
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return 0;
  // The range is that of a signed 32-bit number, one wider on the negative side: 2147483648 gives
  // 0, but -2147483648 is kept.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Tested after every digit, so a long run of digits is given up well before the 64-bit value
    // could overflow.
    if (value > limit) return 0;
  }
  return negative ? -value : value;
}

// The record numbers of a comma-separated list as a JSON array text.
std::string RecordList(const std::string& text) {
  std::string list = "[";
  size_t begin = 0;
  while (true) {
    size_t end = text.find(',', begin);
    // The last piece has no comma after it and runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    const int64_t value = PieceValue(std::string_view(text).substr(begin, end - begin));
    if (value > 0 && value <= kRecordMask) {
      if (list.size() > 1) list += ',';
      list += std::to_string(value);
    }
    if (end >= text.size()) break;
    begin = end + 1;
  }
  return list + "]";
}

// Builds the statement of one query; every user value is a bound parameter.
class TSqlBuilder {
 public:
  // The values in numbered order: element i belongs to parameter ?(i + 1).
  std::vector<TParam> Params;

  // Explicit numbers let one value appear several times in a statement and make the order of the
  // pieces in the text irrelevant. Values of a term group that is dropped later stay in the list
  // without disturbing the other numbers.
  std::string Param(TParam value) {
    Params.push_back(std::move(value));
    return "?" + std::to_string(Params.size());
  }

  // The records of a field's table matching one word in a search mode;
  // nullopt when nothing can match.
  std::optional<std::string> Term(const TWordField& field, int32_t mode, const std::string& word) {
    // Longer words were never indexed, so they cannot match. The limit counts bytes of code page
    // 1251, that is characters.
    if (word.empty() || word.size() > kMaxWord) return std::nullopt;
    const std::string utf8 = Cp1251ToUtf8(word);
    if (mode == orb::smExact || mode == orb::smPrefix) {
      std::string match = FtsString(utf8);
      // The caret ties the match to the first word of the text, and the star turns the quoted word
      // into a prefix: a whole-text prefix search for 101 reads ^ "101" *.
      if (field.WholeText) match = "^ " + match;
      if (mode == orb::smPrefix) match += " *";
      return std::string("SELECT rowid FROM ") + field.Words + " WHERE " + field.Words + " MATCH " +
             Param(match);
    }
    const bool suffix = mode == orb::smEndsWith;
    // The added blank ties the pattern to the end of a word, which relies on SubstringText putting
    // a blank after each word. For the suffix "строй" the pattern is "строй" and one blank, so
    // "стройка" does not match.
    const std::string pattern = suffix ? utf8 + " " : utf8;
    // Trigram queries need three characters; shorter patterns are compared
    // with each record's words by SQLite itself ("+t": FTS5's own pattern
    // matching misses short patterns of non-ASCII characters).
    if (word.size() + (suffix ? 1 : 0) >= 3)
      return std::string("SELECT rowid FROM ") + field.Trigrams + " WHERE " + field.Trigrams +
             " MATCH " + Param(FtsString(pattern));
    // This path reads every row of the table. A substring of two letters comes here, while a
    // suffix of two letters reaches three characters with its blank and uses the trigram index.
    return std::string("SELECT rowid FROM ") + field.Trigrams + " WHERE +t GLOB " +
           Param("*" + pattern + "*");
  }

  // A word query: each term's set (termSql), terms joined by blanks
  // intersected, groups joined by commas united. nullopt when it finds nothing.
  template <typename TermFn>
  std::optional<std::string> WordQuery(const std::string& text, TermFn termSql) {
    std::vector<std::string> terms;
    std::string display;
    ParseQueryWords(ShortString(text), terms, display);
    std::vector<std::string> groups;
    std::string group;
    // One term that cannot match empties its whole group, but the other groups still count.
    bool groupEmpty = false;
    for (size_t i = 0; i < terms.size(); ++i) {
      int32_t mode = 0;
      std::string word;
      ParseTerm(terms[i], mode, word);
      const std::optional<std::string> term = termSql(mode, word);
      if (!term)
        groupEmpty = true;
      else if (!groupEmpty)
        group += (group.empty() ? "SELECT * FROM (" : " INTERSECT SELECT * FROM (") + *term + ")";
      // A term ending in "+" is tied to the next one. For the terms "a+", "b", "c" the group of a
      // and b closes at b and c stands alone, giving (a INTERSECT b) UNION c. The last term closes
      // its group in either case.
      if (terms[i].back() != '+' || i + 1 == terms.size()) {
        if (!groupEmpty && !group.empty()) groups.push_back(group);
        group.clear();
        groupEmpty = false;
      }
    }
    // Reached with an empty result when there were no terms at all or when every group had a term
    // without matches.
    if (groups.empty()) return std::nullopt;
    std::string sql;
    for (const std::string& g : groups)
      sql += (sql.empty() ? "SELECT * FROM (" : " UNION SELECT * FROM (") + g + ")";
    return sql;
  }

  // Records of the field's table found by a word query.
  std::optional<std::string> Words(const std::string& text, const TWordField& field) {
    return WordQuery(
        text, [&](int32_t mode, const std::string& word) { return Term(field, mode, word); });
  }

  // The records given by a list and, for each listed one that `expand`
  // admits, its tree: a record's Childs are taken; they are walked further
  // while the record is a group (`groupType`) and less than ten levels deep.
  std::string Subtree(const char* table, const char* childs, const std::string& list,
                      const char* expandFilter, const char* groupType) {
    // The whole list is one JSON parameter, so the statement text stays the same for any number of
    // records.
    const std::string ids = Param(list);
    return std::string("WITH RECURSIVE ids(n) AS (SELECT value FROM json_each(") + ids +
           ")), walk(n, d) AS (SELECT ids.n, 0 FROM ids" + expandFilter +
           " UNION SELECT c.child, w.d + 1 FROM walk w JOIN " + table +
           " p ON p._nRec = w.n JOIN " + childs + " c ON c.parent = w.n WHERE w.d <= 9 AND " +
           groupType +
           ") SELECT n FROM ids UNION SELECT n FROM walk UNION SELECT c.child FROM walk w JOIN " +
           childs + " c ON c.parent = w.n";
  }
  // Every listed street is walked, and the walk goes on below records whose streetType is not 0.
  std::string StreetTree(const std::string& list) {
    return Subtree("street", "street_child", list, "", "p.streetType <> 0");
  }
  // With onlyGroups a listed rubric of type 0 is kept itself but its children are not fetched.
  // Below that, only records of type 2 and above are walked deeper, so a type 1 rubric adds its
  // direct children and no more.
  std::string RubricTree(const std::string& list, bool onlyGroups) {
    return Subtree("rubric", "rubric_child", list,
                   onlyGroups ? " JOIN rubric r ON r._nRec = ids.n WHERE r.rubricType <> 0" : "",
                   "p.rubricType >= 2");
  }
};

// The WHERE conditions of a firm search on the company table; nullopt when
// one of them finds nothing.
std::optional<std::vector<std::string>> FirmConditions(const TQueryRec& q, TSqlBuilder& b) {
  if (q.Kind != qkFirms) throw std::runtime_error("only firm searches are carried out");
  if (q.FirmID != 0 || q.RubricFilter != 0)
    throw std::runtime_error("firm and branch conditions are not carried out");
  if (!q.DicTypeIDs.empty())
    throw std::runtime_error("additional-information conditions are not carried out");
  std::vector<std::string> where;
  bool empty = false;
  // A missing set means that the condition matches no firm, and since all conditions must hold the
  // whole search is then empty.
  auto in = [&](const std::string& column, const std::optional<std::string>& set) {
    if (!set)
      empty = true;
    else
      where.push_back(column + " IN (" + *set + ")");
  };
  // The literal 1 repeats the condition of the partial indexes that BuildSqliteBook creates on the
  // flag columns, which lets the planner use them.
  if (q.NeedFax) where.push_back("has_fax = 1");
  if (q.NeedMail) where.push_back("has_mail = 1");
  if (q.NeedWeb) where.push_back("has_web = 1");
  // A chosen street takes the place of the region condition.
  if (q.RegionID != 0 && q.StreetID == 0)
    where.push_back("regionRec = " + b.Param(int64_t{q.RegionID}));
  const std::string house = ShortString(q.House);
  if (!house.empty()) in("addressRec", b.Words(house, kHouseWords));

  // The ID list takes precedence: when it is given, both the rubric text and RubricID are ignored.
  if (!q.Rubric.IDs.empty()) {
    in("RubricRec", b.RubricTree(RecordList(q.Rubric.IDs), true));
  } else if (!q.Rubric.Text.empty() || q.RubricID != 0) {
    std::optional<std::string> rubrics;
    const std::string tree =
        q.RubricID != 0 ? b.RubricTree("[" + std::to_string(q.RubricID) + "]", false) : "";
    if (!q.Rubric.Text.empty()) {
      rubrics = b.Words(q.Rubric.Text, kRubricWords);
      // With both a text and a RubricID, only rubrics that match the text inside that rubric's
      // tree remain.
      if (rubrics && !tree.empty())
        rubrics = "SELECT * FROM (" + *rubrics + ") INTERSECT SELECT * FROM (" + tree + ")";
    } else {
      rubrics = tree;
    }
    in("RubricRec", rubrics);
  }

  // One street condition at most is applied: the ID list first, then the single record, then the
  // text.
  if (!q.Street.IDs.empty())
    in("streetRec", b.StreetTree(RecordList(q.Street.IDs)));
  else if (q.StreetID != 0)
    in("streetRec", b.StreetTree("[" + std::to_string(q.StreetID) + "]"));
  else if (!q.Street.Text.empty())
    in("streetRec", b.Words(q.Street.Text, kStreetWords));

  if (!q.Name.IDs.empty()) {
    in("_nRec", "SELECT firm FROM company_name WHERE name IN (SELECT value FROM json_each(" +
                    b.Param(RecordList(q.Name.IDs)) + "))");
  } else if (!q.Name.Text.empty()) {
    // Each term's names and rubrics become firms before the terms combine.
    const bool rubricsToo = q.NameInRubrics == 1;
    // Combining on the firm level lets one word of a name query match the firm's name and another
    // its rubric. Intersecting name records would demand that both words stand in the same name.
    in("_nRec", b.WordQuery(q.Name.Text, [&](int32_t mode, const std::string& word) {
      std::optional<std::string> firms;
      if (rubricsToo) {
        if (const auto rubrics = b.Term(kRubricWords, mode, word))
          firms = "SELECT _nRec FROM company WHERE RubricRec IN (" + *rubrics + ")";
      }
      if (const auto names = b.Term(kNameWords, mode, word)) {
        const std::string viaNames = "SELECT firm FROM company_name WHERE name IN (" + *names + ")";
        // A firm qualifies for the term by either way. If only one of the two sets exists it is
        // used alone, and with neither the term counts as unmatched.
        firms = firms ? *firms + " UNION " + viaNames : viaNames;
      }
      return firms;
    }));
  }

  // A firm matches through its own post code or through the post code of its post box.
  const std::string postCode = ShortString(q.PostCode);
  if (!postCode.empty()) {
    const std::optional<std::string> codes = b.Words(postCode, kPostcodeWords);
    if (!codes) {
      empty = true;
    } else {
      // The second half of the union gets its own copy of the set, with parameters of its own.
      const std::optional<std::string> again = b.Words(postCode, kPostcodeWords);
      // Two indexed look-ups united: as an OR of the two columns the planner scans.
      where.push_back("_nRec IN (SELECT _nRec FROM company WHERE postcodeRec IN (" + *codes +
                      ") UNION SELECT _nRec FROM company WHERE postboxRec IN (SELECT _nRec FROM "
                      "postbox WHERE postcodeRec IN (" +
                      *again + ")))");
    }
  }
  const std::string phoneCode = ShortString(q.PhoneCode);
  if (!phoneCode.empty()) {
    const std::optional<std::string> codes = b.Words(phoneCode, kPhCodeWords);
    if (codes)
      in("_nRec", "SELECT firm FROM company_phcode WHERE phcode IN (" + *codes + ")");
    else
      empty = true;
  }
  if (!q.Phone.empty()) {
    std::string phone = ShortString(q.Phone);
    // Hyphens are removed because the index holds plain digits: "2-68" is searched as "268".
    phone.erase(std::remove(phone.begin(), phone.end(), '-'), phone.end());
    in("_nRec", b.Words(phone, kPhoneWords));
  }
  // A radius without a map is not applied (the search then reports failure).
  if (q.Radius != 0 && q.MapID != 0) {
    const int64_t r = q.Radius;
    // 46340 squared is 2147395600 and still fits into 32 bits; 46341 squared is 2147488281 and
    // does not.
    if (r * r > INT32_MAX) {
      empty = true;  // every distance test would overflow
    } else {
      // The sign does not matter for the squared distance, but the bounding box needs a positive
      // reach.
      const int64_t reach = r < 0 ? -r : r;
      // The box conditions let the R-tree discard far points, then the squared distance cuts the
      // corners off. With radius 1000, the offset (600, 800) gives 1000000 and is inside, the
      // border included; (1000, 1000) passes the box but gives 2000000 and fails. The centre's two
      // parameters are used twice each.
      const std::string x = b.Param(int64_t{q.CenterX});
      const std::string y = b.Param(int64_t{q.CenterY});
      where.push_back(
          "addressRec IN (SELECT p.id FROM address_pos p JOIN address a ON a._nRec = p.id WHERE "
          "p.x0 >= " +
          b.Param(q.CenterX - reach) + " AND p.x0 <= " + b.Param(q.CenterX + reach) +
          " AND p.y0 >= " + b.Param(q.CenterY - reach) +
          " AND p.y0 <= " + b.Param(q.CenterY + reach) +
          " AND a.mapRec = " + b.Param(int64_t{q.MapID}) + " AND (p.x0 - " + x + ") * (p.x0 - " +
          x + ") + (p.y0 - " + y + ") * (p.y0 - " + y + ") <= " + b.Param(r * r) + ")");
    }
  }
  if (empty) return std::nullopt;
  return where;
}

// The statement of a query, or empty text when it finds nothing.
std::string FirmSql(const TQueryRec& query, TSqlBuilder& b) {
  const std::optional<std::vector<std::string>> where = FirmConditions(query, b);
  // A query without conditions finds nothing and does not return the whole table.
  if (!where || where->empty()) return std::string();
  std::string sql = "SELECT _nRec FROM company WHERE ";
  for (size_t i = 0; i < where->size(); ++i) sql += (i ? " AND " : "") + (*where)[i];
  return sql + " ORDER BY _nRec";
}

// Prepares, runs and finalizes a statement in one call and returns its first column as 32-bit
// integers. For statements used once; TSqliteBook::Prepared keeps those that are repeated.
std::vector<int32_t> Column(sqlite3* db, const std::string& sql,
                            const std::vector<TParam>& params) {
  TStatement statement(db, sql);
  for (size_t i = 0; i < params.size(); ++i)
    TStatement::Bind(statement.get(), static_cast<int>(i + 1), params[i]);
  std::vector<int32_t> values;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
    values.push_back(sqlite3_column_int(statement.get(), 0));
  // The loop ends on whatever is not a row, so an error in the middle of the results throws
  // instead of giving a shortened list.
  if (rc != SQLITE_DONE) Fail(db, "SQLite query");
  return values;
}

// Records of a field's table matching a word query, ascending.
std::vector<int32_t> MatchingRecords(sqlite3* db, const TWordField& field,
                                     const std::string& text) {
  TSqlBuilder builder;
  const std::optional<std::string> records = builder.Words(text, field);
  if (!records) return {};
  // The word query may be a compound SELECT, so it is wrapped to be sorted as a whole.
  return Column(db, "SELECT * FROM (" + *records + ") ORDER BY 1", builder.Params);
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

void BuildSqliteBook(const std::string& sourceDir, const std::string& path) {
  const auto files = TableFiles(sourceDir);
  TNewDatabase out(path);
  sqlite3* db = out.Db();
  // The link tables without a row id are stored in the order of their primary key, so company_name
  // is searched by name and company_phcode by code without a further index.
  Exec(db,
       "CREATE TABLE company(_nRec INTEGER PRIMARY KEY, ID INT, parentID INT, nameRec INT,"
       " UpnameRec INT, postcodeRec INT, regionRec INT, streetRec INT, addressRec INT,"
       " postboxRec INT, RubricRec INT, infoByte INT, has_fax INT, has_mail INT, has_web INT);"
       "CREATE TABLE company_name(name INT, firm INT, PRIMARY KEY(name, firm)) WITHOUT ROWID;"
       "CREATE TABLE company_phfax(firm INT, pos INT, numberType INT, phCodeRec INT, number INT,"
       " numberadd TEXT, PRIMARY KEY(firm, pos)) WITHOUT ROWID;"
       "CREATE TABLE company_phcode(phcode INT, firm INT, PRIMARY KEY(phcode, firm))"
       " WITHOUT ROWID;"
       "CREATE TABLE company_url(firm INT, pos INT, addr TEXT, PRIMARY KEY(firm, pos))"
       " WITHOUT ROWID;"
       "CREATE TABLE company_mail(firm INT, pos INT, addr TEXT, PRIMARY KEY(firm, pos))"
       " WITHOUT ROWID;"
       "CREATE TABLE name(_nRec INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE rubric(_nRec INTEGER PRIMARY KEY, name TEXT, rubricType INT);"
       "CREATE TABLE rubric_child(parent INT, child INT, PRIMARY KEY(parent, child))"
       " WITHOUT ROWID;"
       "CREATE TABLE street(_nRec INTEGER PRIMARY KEY, name TEXT, streetType INT,"
       " regionRec INT);"
       "CREATE TABLE street_child(parent INT, child INT, PRIMARY KEY(parent, child))"
       " WITHOUT ROWID;"
       "CREATE TABLE address(_nRec INTEGER PRIMARY KEY, streetRec INT, house TEXT, mapRec INT);"
       "CREATE VIRTUAL TABLE address_pos USING rtree_i32(id, x0, x1, y0, y1);"
       "CREATE TABLE postcode(_nRec INTEGER PRIMARY KEY, PostcodeNo TEXT);"
       "CREATE TABLE postbox(_nRec INTEGER PRIMARY KEY, postcodeRec INT);"
       "CREATE TABLE phcode(_nRec INTEGER PRIMARY KEY, codeTown TEXT);");
  for (const TWordField* field : {&kNameWords, &kRubricWords, &kStreetWords, &kHouseWords,
                                  &kPhoneWords, &kPostcodeWords, &kPhCodeWords})
    CreateWordTables(db, *field);
  Exec(db, "BEGIN");

  {
    // Each table's statements live in a block of their own and are finalized at its end, well
    // before Commit closes the connection.
    TStatement company(db, "INSERT INTO company VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // OR IGNORE drops the second row when nameRec and UpnameRec are the same record;
    // company_phcode needs it for a firm with two numbers under one code.
    TStatement companyName(db, "INSERT OR IGNORE INTO company_name VALUES (?, ?)");
    TStatement phfax(db, "INSERT INTO company_phfax VALUES (?, ?, ?, ?, ?, ?)");
    TStatement phcode(db, "INSERT OR IGNORE INTO company_phcode VALUES (?, ?)");
    TStatement url(db, "INSERT INTO company_url VALUES (?, ?, ?)");
    TStatement mail(db, "INSERT INTO company_mail VALUES (?, ?, ?)");
    TWordLoader phones(db, kPhoneWords);
    ForEachRecord(files, "dbCompany", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      bool fax = false;
      std::string phoneText;
      int64_t pos = 0;
      for (const json& element : r.Array("PhFax")) {
        const TRecord e = r.Sub(element);
        const int64_t type = e.Int("numberType");
        const int64_t code = e.Int("phCodeRec");
        const int64_t number = e.Int("number");
        const std::string add = e.Text("numberadd");
        // One number of type 2 is enough to mark the firm as having a fax.
        fax = fax || type == 2;
        phfax.Run({nRec, ++pos, type, code, number, add});
        if (code != 0) phcode.Run({code, nRec});
        // The searched text: the number, or the text before its extension.
        std::string piece = number != 0 ? std::to_string(static_cast<int32_t>(number))
                                        : add.substr(0, add.find('^'));
        if (piece.empty()) continue;
        // Blanks keep a firm's numbers apart as separate words of one text, so each of them can be
        // found from its own beginning.
        if (!phoneText.empty()) phoneText += ' ';
        phoneText += piece;
      }
      pos = 0;
      const std::vector<json> urls = r.Array("Url");
      for (const json& element : urls) url.Run({nRec, ++pos, r.Sub(element).Text("addr")});
      pos = 0;
      const std::vector<json> mails = r.Array("Mail");
      for (const json& element : mails) mail.Run({nRec, ++pos, r.Sub(element).Text("addr")});
      // infoByte: left out, all computed; a number, kept; an object, the named bits kept.
      int64_t info = fax ? 1 : 0;
      if (const json* v = r.Field("infoByte")) {
        if (v->is_object()) {
          const TRecord bits = r.Sub(*v);
          if (const json* f = bits.Field("fax")) info = f->is_boolean() && f->get<bool>() ? 1 : 0;
        } else {
          info = r.IntOf(v, "infoByte");
        }
      }
      const int64_t name = r.Int("nameRec");
      const int64_t upname = r.Int("UpnameRec");
      // has_mail and has_web depend on whether the arrays have elements, not on what the addresses
      // contain.
      company.Run({nRec, r.Int("ID"), r.Int("parentID"), name, upname, r.Int("postcodeRec"),
                   r.Int("regionRec"), r.Int("streetRec"), r.Int("addressRec"), r.Int("postboxRec"),
                   r.Int("RubricRec"), info, int64_t{(info & 1) != 0}, int64_t{!mails.empty()},
                   int64_t{!urls.empty()}});
      // Record 0 means no name, and a link to it would lead nowhere.
      if (name != 0) companyName.Run({name, nRec});
      if (upname != 0) companyName.Run({upname, nRec});
      phones.Add(nRec, phoneText);
    });
  }
  {
    TStatement insert(db, "INSERT INTO name VALUES (?, ?)");
    TWordLoader words(db, kNameWords);
    ForEachRecord(files, "dbName", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("name");
      insert.Run({nRec, name});
      std::string key = name;
      // Dots are removed from the indexed text only, so "А.Б.В." is indexed as the single word
      // "АБВ" while the name table keeps the original spelling.
      key.erase(std::remove(key.begin(), key.end(), '.'), key.end());
      words.Add(nRec, key);
    });
  }
  {
    TStatement insert(db, "INSERT INTO rubric VALUES (?, ?, ?)");
    TStatement child(db, "INSERT OR IGNORE INTO rubric_child VALUES (?, ?)");
    TWordLoader words(db, kRubricWords);
    ForEachRecord(files, "dbRubric", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const int64_t type = r.Int("rubricType");
      const std::string name = r.Text("name");
      insert.Run({nRec, name, type});
      for (const json& c : r.Array("Childs")) {
        const int64_t value = r.IntOf(&c, "Childs");
        if (value != 0) child.Run({nRec, value});
      }
      // Groups, type 2 and above, are stored but not indexed, so a rubric text finds no groups;
      // they are reached by record number through RubricTree.
      if (type < 2) words.Add(nRec, name);
    });
  }
  {
    TStatement insert(db, "INSERT INTO street VALUES (?, ?, ?, ?)");
    TStatement child(db, "INSERT OR IGNORE INTO street_child VALUES (?, ?)");
    TWordLoader words(db, kStreetWords);
    ForEachRecord(files, "dbStreet", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const int64_t type = r.Int("streetType");
      const std::string name = r.Text("name");
      insert.Run({nRec, name, type, r.Int("regionRec")});
      for (const json& c : r.Array("Childs")) {
        const int64_t value = r.IntOf(&c, "Childs");
        if (value != 0) child.Run({nRec, value});
      }
      // Only streets of type 0 can be found by words; the others are reached by record number
      // through StreetTree.
      if (type == 0) words.Add(nRec, name);
    });
  }
  {
    TStatement insert(db, "INSERT INTO address VALUES (?, ?, ?, ?)");
    TStatement position(db, "INSERT INTO address_pos VALUES (?, ?, ?, ?, ?)");
    TWordLoader words(db, kHouseWords);
    ForEachRecord(files, "dbAddress", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string house = r.Text("house");
      insert.Run({nRec, r.Int("streetRec"), house, r.Int("mapRec")});
      int64_t x = 0;
      int64_t y = 0;
      if (const json* p = r.Field("Coords")) {
        if (p->is_object()) {
          const TRecord point = r.Sub(*p);
          x = point.Int("x");
          y = point.Int("y");
        } else {
          // The packed form has x in the low and y in the high 16 bits.
          const auto packed = static_cast<uint32_t>(r.IntOf(p, "Coords"));
          x = packed & 0xFFFF;
          y = packed >> 16;
        }
      }
      // The point (0, 0) stands for no position. Such an address gets no R-tree row, so a radius
      // search cannot find it even if the circle covers the origin.
      if (x != 0 || y != 0) position.Run({nRec, x, x, y, y});
      words.Add(nRec, house);
    });
  }
  {
    TStatement insert(db, "INSERT INTO postcode VALUES (?, ?)");
    TWordLoader words(db, kPostcodeWords);
    ForEachRecord(files, "dbPostcode", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string code = r.Text("PostcodeNo");
      insert.Run({nRec, code});
      // PostcodeNo is already text here, so leading zeros of a code stay in the index.
      words.Add(nRec, code);
    });
  }
  {
    TStatement insert(db, "INSERT INTO postbox VALUES (?, ?)");
    ForEachRecord(files, "dbPostBox", [&](const TRecord& r) {
      // Post boxes need no word table: they are reached through the record of their post code.
      insert.Run({r.Int("_nRec"), r.Int("postcodeRec")});
    });
  }
  {
    TStatement insert(db, "INSERT INTO phcode VALUES (?, ?)");
    TWordLoader words(db, kPhCodeWords);
    ForEachRecord(files, "dbPhCode", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string code = r.Text("codeTown");
      insert.Run({nRec, code});
      words.Add(nRec, code);
    });
  }

  Exec(db,
       "CREATE INDEX company_id ON company(ID);"
       "CREATE INDEX company_postcode ON company(postcodeRec);"
       "CREATE INDEX company_region ON company(regionRec);"
       "CREATE INDEX company_street ON company(streetRec);"
       "CREATE INDEX company_address ON company(addressRec);"
       "CREATE INDEX company_postbox ON company(postboxRec);"
       "CREATE INDEX company_rubric ON company(RubricRec);"
       "CREATE INDEX company_fax ON company(has_fax) WHERE has_fax = 1;"
       "CREATE INDEX company_mail_flag ON company(has_mail) WHERE has_mail = 1;"
       "CREATE INDEX company_web ON company(has_web) WHERE has_web = 1;"
       "CREATE INDEX street_region ON street(regionRec);"
       "CREATE INDEX address_map ON address(mapRec);"
       "CREATE INDEX postbox_postcode ON postbox(postcodeRec);");
  // Runs after all loaders are done and still inside the transaction.
  for (const TWordField* field : {&kNameWords, &kRubricWords, &kStreetWords, &kHouseWords,
                                  &kPhoneWords, &kPostcodeWords, &kPhCodeWords})
    OptimizeWordTables(db, *field);
  // ANALYZE stores table statistics in the file. It has to happen here, because readers open the
  // database read-only and could not add them.
  Exec(db, "COMMIT; ANALYZE; PRAGMA optimize;");
  out.Commit();
}

// Follows the same steps as BuildSqliteBook with the tables of the reference base, and
// kReferenceWordFields decides which word tables exist.
void BuildSqliteReference(const std::string& sourceDir, const std::string& path) {
  const auto files = TableFiles(sourceDir);
  TNewDatabase out(path);
  sqlite3* db = out.Db();
  Exec(db,
       "CREATE TABLE country(_nRec INTEGER PRIMARY KEY, Id INT, Name TEXT, PhCode TEXT);"
       "CREATE TABLE state(_nRec INTEGER PRIMARY KEY, Id INT, CountryRec INT, Name TEXT);"
       "CREATE TABLE tarifzone(_nRec INTEGER PRIMARY KEY, Name TEXT);"
       "CREATE TABLE town(_nRec INTEGER PRIMARY KEY, CountryRec INT, StateRec INT, Name TEXT,"
       " PhCode TEXT, InfoPhone TEXT, TarifZone INT);"
       "CREATE TABLE postcode(_nRec INTEGER PRIMARY KEY, Id INT, PostTownRec INT,"
       " PostTypeRec INT, PostCodeNo INT, PostCodeParent INT, PostCodeOld INT, Name TEXT);"
       "CREATE TABLE posttown(_nRec INTEGER PRIMARY KEY, Id INT, StateRec INT, Name TEXT,"
       " PostCodeMin INT, PostCodeMax INT);"
       "CREATE TABLE posttype(_nRec INTEGER PRIMARY KEY, Id INT, Name TEXT);"
       "CREATE TABLE post2street(_nRec INTEGER PRIMARY KEY, PostCodeNo INT, PostStreetRec INT,"
       " Houses TEXT);"
       "CREATE TABLE poststreet(_nRec INTEGER PRIMARY KEY, Id INT, Name TEXT);"
       "CREATE TABLE foto(_nRec INTEGER PRIMARY KEY, Id INT, Name TEXT, MapID INT, Coords INT);"
       "CREATE VIRTUAL TABLE foto_pos USING rtree_i32(id, x0, x1, y0, y1);");
  for (const TWordField* field : kReferenceWordFields) CreateWordTables(db, *field);
  Exec(db, "BEGIN");
  {
    TStatement insert(db, "INSERT INTO country VALUES (?, ?, ?, ?)");
    TWordLoader names(db, kCountryNameWords);
    TWordLoader codes(db, kCountryCodeWords);
    ForEachRecord(files, "dbCompany", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      const std::string code = r.Text("PhCode");
      insert.Run({nRec, nRec, name, code});
      names.Add(nRec, name);
      codes.Add(nRec, code);
    });
  }
  {
    TStatement insert(db, "INSERT INTO state VALUES (?, ?, ?, ?)");
    TWordLoader names(db, kStateNameWords);
    ForEachRecord(files, "dbState", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      // The second column, Id, gets the record number as well, as it does in the other reference
      // tables that have an Id.
      insert.Run({nRec, nRec, r.Int("CountryRec"), name});
      names.Add(nRec, name);
    });
  }
  {
    TStatement insert(db, "INSERT INTO tarifzone VALUES (?, ?)");
    ForEachRecord(files, "dbTarifZone", [&](const TRecord& r) {
      insert.Run({r.Int("_nRec"), r.Text("Name")});
    });
  }
  {
    TStatement insert(db, "INSERT INTO town VALUES (?, ?, ?, ?, ?, ?, ?)");
    TWordLoader names(db, kTownNameWords);
    // A town has two word fields, name and telephone code, each with its own pair of tables under
    // the same record number.
    TWordLoader codes(db, kTownCodeWords);
    ForEachRecord(files, "dbTown", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      const std::string code = r.Text("PhCode");
      insert.Run({nRec, r.Int("CountryRec"), r.Int("StateRec"), name, code, r.Text("InfoPhone"),
                  r.Int("TarifZone")});
      names.Add(nRec, name);
      codes.Add(nRec, code);
    });
  }
  {
    TStatement insert(db, "INSERT INTO postcode VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    TWordLoader numbers(db, kPostCodeNoWords);
    TWordLoader olds(db, kPostCodeOldWords);
    ForEachRecord(files, "dbPostCode", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const int64_t number = r.Int("PostCodeNo");
      const int64_t old = r.Int("PostCodeOld");
      insert.Run({nRec, nRec, r.Int("PostTownRec"), r.Int("PostTypeRec"), number,
                  r.Int("PostCodeParent"), old, r.Text("Name")});
      // Post codes are integers in this base, so they are turned into text for the word tables,
      // while the table column keeps the number.
      numbers.Add(nRec, NumberText(number));
      olds.Add(nRec, NumberText(old));
    });
  }
  {
    TStatement insert(db, "INSERT INTO posttown VALUES (?, ?, ?, ?, ?, ?)");
    TWordLoader names(db, kPostTownNameWords);
    ForEachRecord(files, "dbPostTown", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      insert.Run({nRec, nRec, r.Int("StateRec"), name, r.Int("PostCodeMin"), r.Int("PostCodeMax")});
      names.Add(nRec, name);
    });
  }
  {
    TStatement insert(db, "INSERT INTO posttype VALUES (?, ?, ?)");
    ForEachRecord(files, "dbPostType", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      insert.Run({nRec, nRec, r.Text("Name")});
    });
  }
  {
    TStatement insert(db, "INSERT INTO post2street VALUES (?, ?, ?, ?)");
    TWordLoader numbers(db, kPost2StreetCodeWords);
    ForEachRecord(files, "dbPost2Street", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const int64_t number = r.Int("PostCodeNo");
      insert.Run({nRec, number, r.Int("PostStreetRec"), r.Text("Houses")});
      // The rows are indexed by their post code under their own record number, so several rows may
      // share one code.
      numbers.Add(nRec, NumberText(number));
    });
  }
  {
    TStatement insert(db, "INSERT INTO poststreet VALUES (?, ?, ?)");
    TWordLoader names(db, kPostStreetNameWords);
    ForEachRecord(files, "dbPostStreet", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      insert.Run({nRec, nRec, name});
      names.Add(nRec, name);
    });
  }
  {
    TStatement insert(db, "INSERT INTO foto VALUES (?, ?, ?, ?, ?)");
    TStatement position(db, "INSERT INTO foto_pos VALUES (?, ?, ?, ?, ?)");
    TWordLoader names(db, kFotoNameWords);
    ForEachRecord(files, "dbFoto", [&](const TRecord& r) {
      const int64_t nRec = r.Int("_nRec");
      const std::string name = r.Text("Name");
      // Accepts an object or a packed number, and a missing field gives (0, 0).
      const auto [x, y] = PointOf(r, "Coords");
      // Packs the pair the way PointOf unpacks it, for coordinates within 16 bits: x = 3 and y = 2
      // give 131075.
      insert.Run({nRec, nRec, name, r.Int("MapID"), (y << 16) | x});
      // As with addresses, (0, 0) means no position and gets no R-tree row.
      if (x != 0 || y != 0) position.Run({nRec, x, x, y, y});
      names.Add(nRec, name);
    });
  }
  // The sorted and relation indexes of the base (the record number is the
  // primary key; the Id indexes are kept as the base keeps them).
  Exec(db,
       "CREATE INDEX country_id ON country(Id);"
       "CREATE INDEX state_id ON state(Id);"
       "CREATE INDEX state_country ON state(CountryRec);"
       "CREATE INDEX town_country ON town(CountryRec);"
       "CREATE INDEX town_state ON town(StateRec);"
       "CREATE INDEX postcode_id ON postcode(Id);"
       "CREATE INDEX postcode_town ON postcode(PostTownRec);"
       "CREATE INDEX postcode_parent ON postcode(PostCodeParent);"
       "CREATE INDEX posttown_id ON posttown(Id);"
       "CREATE INDEX posttown_state ON posttown(StateRec);"
       "CREATE INDEX posttype_id ON posttype(Id);"
       "CREATE INDEX post2street_street ON post2street(PostStreetRec);"
       "CREATE INDEX poststreet_id ON poststreet(Id);"
       "CREATE INDEX foto_id ON foto(Id);"
       "CREATE INDEX foto_map ON foto(MapID);");
  for (const TWordField* field : kReferenceWordFields) OptimizeWordTables(db, *field);
  Exec(db, "COMMIT; ANALYZE; PRAGMA optimize;");
  out.Commit();
}

// ---------------------------------------------------------------------------
// Reading

TSqliteBook::TSqliteBook(const std::string& path)
    : FDb(OpenDb(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) {
  // A constructor that throws does not run the destructor, so the connection has to be closed
  // here.
  try {
    // Allows up to 1 GiB of the file to be memory-mapped and 64 MiB of page cache.
    Exec(FDb, "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536");
  } catch (...) {
    sqlite3_close(FDb);
    throw;
  }
}

TSqliteBook::~TSqliteBook() {
  // The cached statements must be finalized first, because sqlite3_close refuses to close a
  // connection that still has some.
  for (auto& [sql, statement] : FStatements) sqlite3_finalize(statement);
  sqlite3_close(FDb);
}

// Statements are cached by their text. Values are bound and lists travel as one parameter, so
// queries of the same shape share a statement. The cache owns the result: use it before the next
// call, which may finalize it.
sqlite3_stmt* TSqliteBook::Prepared(const std::string& sql) {
  const auto found = FStatements.find(sql);
  if (found != FStatements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  // The persistent flag tells SQLite that the statement will be kept and used many times.
  if (sqlite3_prepare_v3(FDb, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    Fail(FDb, "SQLite prepare " + sql.substr(0, 200));
  }
  // Query texts differ in their shape only; a runaway variety is dropped.
  if (FStatements.size() >= 256) {
    for (auto& [text, old] : FStatements) sqlite3_finalize(old);
    FStatements.clear();
  }
  FStatements.emplace(sql, statement);
  return statement;
}

// The connection is opened without its own mutex and the statements are shared between calls, so
// one TSqliteBook must not be used by two threads at once.
std::vector<int32_t> TSqliteBook::FirmRecords(const TQueryRec& query) {
  TSqlBuilder builder;
  const std::string sql = FirmSql(query, builder);
  if (sql.empty()) return {};
  sqlite3_stmt* statement = Prepared(sql);
  for (size_t i = 0; i < builder.Params.size(); ++i)
    TStatement::Bind(statement, static_cast<int>(i + 1), builder.Params[i]);
  std::vector<int32_t> records;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
    records.push_back(sqlite3_column_int(statement, 0));
  // Reset and cleared before the result code is examined, so that even after an error the cached
  // statement is ready for its next use.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE) Fail(FDb, "SQLite query");
  return records;
}

// The records go in as one JSON array, so their number is not bound by SQLite's parameter limit.
// DISTINCT and ORDER BY give the same form as OurFirmIds: ascending, each ID once.
std::vector<int32_t> TSqliteBook::FirmIds(const std::vector<int32_t>& records) {
  std::string list = "[";
  for (const int32_t r : records) {
    if (list.size() > 1) list += ',';
    list += std::to_string(r);
  }
  list += "]";
  return Column(FDb,
                "SELECT DISTINCT ID FROM company WHERE _nRec IN (SELECT value FROM json_each(?1))"
                " ORDER BY ID",
                {list});
}

// Gives the statement text with its ?N placeholders, without the values. A search that finds
// nothing yields a valid statement without rows instead of an empty text.
std::string TSqliteBook::Sql(const TQueryRec& query) {
  TSqlBuilder builder;
  const std::string sql = FirmSql(query, builder);
  return sql.empty() ? "SELECT _nRec FROM company WHERE 0" : sql;
}

TSqliteReference::TSqliteReference(const std::string& path)
    : FDb(OpenDb(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) {}

TSqliteReference::~TSqliteReference() {
  sqlite3_close(FDb);
}

// Counts the towns of all countries whose telephone code matches the word query; a code that
// cannot match gives 0 without running a statement.
int64_t TSqliteReference::TownsOfCountryCode(const std::string& code) {
  TSqlBuilder builder;
  const std::optional<std::string> countries = builder.Words(code, kCountryCodeWords);
  if (!countries) return 0;
  const std::vector<int32_t> count = Column(
      FDb, "SELECT count(*) FROM town WHERE CountryRec IN (" + *countries + ")", builder.Params);
  return count.empty() ? 0 : count.front();
}

std::vector<int32_t> TSqliteReference::TownsNamed(const std::string& text) {
  return MatchingRecords(FDb, kTownNameWords, text);
}

// The field is indexed as whole text, so plain and prefix terms match from the first digit of the
// code, and the result is the post code table's record numbers.
std::vector<int32_t> TSqliteReference::PostOfficesOfCode(const std::string& text) {
  return MatchingRecords(FDb, kPostCodeNoWords, text);
}

}  // namespace zor::bench
