/*
 * Takes one query from the arguments to the printed records. RunQueryTool parses the arguments and
 * hands them to Run, which finds the book, opens it inside a TEngineSession, completes and runs
 * the query, and puts the result into a TBasicStateHandle that WriteRecords walks. The session has
 * to start before the book is opened and end after it is released. Record texts are held in code
 * page 1251 and become UTF-8 only when output is built. Failures travel as exceptions up to
 * RunQueryTool, which prints one line and returns 2.
 */
#include "tools/query/query_tool.h"

#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "directory/current.h"
#include "directory/query.h"
#include "directory/result_order.h"
#include "directory/state_handle.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "tools/query/data_folder.h"
#include "tools/query/firm_texts.h"
#include "tools/query/query_options.h"

namespace zor::query_cli {

namespace {

using Json = nlohmann::ordered_json;

// The temporary container of the run, and the current book slot.
class TEngineSession {
 public:
  TEngineSession() {
    RegisterDirectoryClasses();
    orb::OpenTempContainer("");
  }
  // Run declares the book after the session, so the book is released first and the container
  // closes last.
  ~TEngineSession() {
    SetCurrentContext(nullptr);
    orb::CloseTempContainer();
  }
  // A copy would close the container a second time.
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;
};

std::string U(const std::string& cp1251) {
  return Cp1251ToUtf8(cp1251);
}

// Control characters (line breaks, escape sequences) become blanks: data
// texts and option values reach the terminal, and an error stays one line.
std::string OneLine(std::string text) {
  // Bytes of multi-byte UTF-8 characters are 0x80 or above and stay whole. Without the cast they
  // would be negative where char is signed, and would be blanked too.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

std::string Printable(const std::string& cp1251) {
  return OneLine(U(cp1251));
}

// Uses U and not Printable, because dump escapes control characters itself. No texts give [] and
// not null.
Json Texts(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(U(text));
  return array;
}

// An empty text drops the label as well, so a block shows only what the firm has.
void Line(std::string& out, std::string_view label, const std::string& cp1251) {
  if (cp1251.empty()) return;
  out += "  ";
  out += label;
  out += Printable(cp1251);
  out += '\n';
}

// "[ID] name" and a line end.
std::string HeadLine(int32_t id, const std::string& cp1251) {
  std::string line(1, '[');
  line += std::to_string(id);
  line += "] ";
  line += Printable(cp1251);
  line += '\n';
  return line;
}

std::string FirmBlock(const TFirmTexts& t) {
  std::string out = HeadLine(t.ID, t.Name);
  Line(out, "адрес: ", t.Address);
  Line(out, "рубрика: ", t.Rubric);
  for (const std::string& text : t.Phones) Line(out, "тел.: ", text);
  for (const std::string& text : t.Faxes) Line(out, "факс: ", text);
  for (const std::string& text : t.Web) Line(out, "web-стр.: ", text);
  for (const std::string& text : t.Mail) Line(out, "e-mail: ", text);
  return out;
}

// Empty fields are kept here, so every firm object has the same keys, in the order they are set.
Json FirmObject(const TFirmTexts& t) {
  Json object;
  object["id"] = t.ID;
  object["nrec"] = t.NRec;
  object["name"] = U(t.Name);
  object["address"] = U(t.Address);
  object["rubric"] = U(t.Rubric);
  object["phones"] = Texts(t.Phones);
  object["faxes"] = Texts(t.Faxes);
  object["web"] = Texts(t.Web);
  object["mail"] = Texts(t.Mail);
  return object;
}

// Writes the records of the state in its order; returns how many.
int64_t WriteRecords(TvntContext& book, uint8_t kind, TBasicStateHandle& state, int64_t limit,
                     bool json, std::FILE* out) {
  const int32_t count = state.Count();
  const int64_t rows = limit < 0 ? count : std::min<int64_t>(count, limit);
  int64_t written = 0;
  if (json) std::fputs("[", out);
  for (int32_t row = 1; row <= rows; ++row) {
    int32_t record = state.RecordAt(row);
    if (record < 0) record = -record;  // a further occurrence of the record
    std::string text;
    if (kind == qkFirms) {
      TFirmTexts texts;
      // A skipped record is not counted, and no row beyond the limit takes its place.
      if (!FirmTexts(book, record, texts)) continue;
      text = json ? FirmObject(texts).dump() : FirmBlock(texts);
    } else {
      TListTexts texts;
      if (!ListTexts(book, kind, record, texts)) continue;
      if (json) {
        Json object;
        object["id"] = texts.ID;
        object["nrec"] = texts.NRec;
        object["name"] = U(texts.Name);
        text = object.dump();
      } else {
        text = HeadLine(texts.ID, texts.Name);
      }
    }
    if (json) {
      // The separator depends on written and not on row, so a skipped first record leaves no stray
      // comma.
      std::fputs(written == 0 ? "\n" : ",\n", out);
    } else if (kind == qkFirms && written > 0) {
      std::fputs("\n", out);
    }
    std::fputs(text.c_str(), out);
    ++written;
  }
  if (json) std::fputs(written == 0 ? "]\n" : "\n]\n", out);
  return written;
}

int Run(const TToolOptions& parsed, const std::string& exeDir, std::FILE* out, std::FILE* err) {
  // A copy, because CompleteQuery changes the options.
  TToolOptions options = parsed;
  const std::string dataDir = LocateDataFolder(options.DataDir, exeDir);
  const std::string base = BookBase(dataDir, options.Book);

  TEngineSession session;
  orb::OrbPtr<TvntContext> book;
  try {
    book = orb::OrbNew<TvntContext>(base, 0);
  } catch (const std::exception& e) {
    throw TUsageError("cannot open the book " + base + ": " + e.what());
  }
  SetCurrentContext(book.get());

  int64_t found = 0;
  int64_t written = 0;
  try {
    CompleteQuery(*book, options);
    TQueryResult result;
    RunQuery(*book, result, options.Query);
    TBasicStateHandle state;
    // Without a record set a null pointer is passed on to the state.
    orb::TAbstractBitArray* records = result.Records ? &orb::BitsOf(*result.Records) : nullptr;
    if (options.Query.Kind == qkFirms) {
      OrderFirms(*book, records, options.OrderKey, options.Query.CenterX, options.Query.CenterY,
                 &state);
    } else {
      state.SetRecords(records);
    }
    // Counted before the limit applies, so found can exceed shown.
    found = state.Count();
    written = WriteRecords(*book, options.Query.Kind, state, options.Limit, options.Json, out);
  } catch (const TUsageError&) {
    // TUsageError is a std::exception too; without this clause a message about a missing map would
    // be wrapped as a book that cannot be read.
    throw;
  } catch (const std::exception& e) {
    // A damaged book opens but fails where the search or a text reads it.
    throw TUsageError("cannot read the book " + base + ": " + e.what());
  }
  // Flushing brings out a write error, such as a full disk, before status 0 is returned.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fputs("zor-query: cannot write the output\n", err);
    return 2;
  }
  // The summary goes to err, so out holds records only.
  if (!options.Json) {
    // The copy into std::string gives %s the closing zero that a string_view does not promise.
    std::fprintf(err, "zor-query: %s found: %lld, shown: %lld\n",
                 std::string(KindName(options.Query.Kind)).c_str(), static_cast<long long>(found),
                 static_cast<long long>(written));
  }
  return 0;
}

}  // namespace

int RunQueryTool(const std::vector<std::string>& args, const std::string& exeDir, std::FILE* out,
                 std::FILE* err) {
  try {
    const TToolOptions options = ParseArgs(args);
    // Help is answered before a folder or book is looked for.
    if (options.Help) {
      std::fputs(UsageText().data(), out);
      return 0;
    }
    return Run(options, exeDir, out, err);
  } catch (const std::exception& e) {
    std::fprintf(err, "zor-query: %s\n", OneLine(e.what()).c_str());
    return 2;
  }
}

}  // namespace zor::query_cli
