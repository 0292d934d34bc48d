/*
 * Turns a base on disk into JSON Lines text. The given path is first resolved to the main file's
 * real name, then the base is opened by trial, as a book and, if that throws, as the reference
 * base. The open context is walked table by table: a bit set of existing record numbers drives the
 * reads, and the lines gather in a text buffer that is flushed to the output folder object. One
 * commit after the last table publishes the result, so an exception or a stop request before it
 * skips publishing.
 */
#include "tools/dump/dump.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "directory/book_context.h"
#include "directory/reference.h"
#include "engine/storage/path_case.h"
#include "engine/storage/temp_storage.h"
#include "platform/cp1251.h"
#include "tools/dump/output_folder.h"
#include "tools/source/record_to_json.h"

namespace zor::dump {

namespace {

using source::TSchemaKind;

constexpr std::string_view kSignatureError = "Invalid DB file signature";
// Bytes of JSON text collected before they are written out.
constexpr size_t kWriteChunk = 1 << 16;
// Records between two progress calls.
constexpr int64_t kProgressStep = 4096;

// The length test comes first because the subtraction is unsigned and would wrap for a text
// shorter than `end`.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && source::SameName(text.substr(text.size() - end.size()), end);
}

bool IsFile(const std::string& path) {
  // With an error code a missing or unreadable path gives false instead of an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(orb::FindNoCase(path), error);
}

// Engine messages are code page 1251; paths in them are the file system's
// UTF-8. A message that is valid UTF-8 is kept as it is.
std::string MessageText(const std::string& message) {
  bool ok = true;
  Utf8ToCp1251(message, &ok);
  return ok ? message : Cp1251ToUtf8(message);
}

// Releases a temporary bit array on every path.
struct TTempSet {
  orb::OrbPtr<orb::TBitArrayV01> Set;
  ~TTempSet() { orb::FreeTempObject(Set); }
};

}  // namespace

const char* SchemaName(TSchemaKind kind) {
  return kind == TSchemaKind::kBook ? "book" : "info";
}

std::string ResolveBase(const std::string& base) {
  std::string resolved = base;
  // The extension is cut only when BASE plus ".db1" is not a file, so a base really called "x.db1"
  // with a file "x.db1.db1" keeps its name. "Info.DB2" becomes "Info".
  if (!IsFile(resolved + ".db1")) {
    for (const std::string_view extension : {".db1", ".db2", ".db3"}) {
      if (EndsWithNoCase(base, extension)) {
        resolved = base.substr(0, base.size() - extension.size());
        break;
      }
    }
  }
  const std::string main = orb::FindNoCase(resolved + ".db1");
  std::error_code error;
  if (!std::filesystem::is_regular_file(main, error))
    throw EDumpError(resolved + ".db1: no such file");
  // The found name, in its own letter case, less the extension.
  return main.substr(0, main.size() - 4);
}

TOpenBase OpenBase(const std::string& base) {
  std::string bookError;
  try {
    return TOpenBase{TSchemaKind::kBook, orb::OrbNew<TvntContext>(base, 0)};
  } catch (const std::exception& e) {
    // The first failure is kept, not thrown, since it may just mean the base has the other schema.
    bookError = MessageText(e.what());
  }
  std::string referenceError;
  try {
    return TOpenBase{TSchemaKind::kReference, orb::OrbNew<TphContext>(base, 0)};
  } catch (const std::exception& e) {
    referenceError = MessageText(e.what());
  }
  // A base of the other schema fails on the signature; the other message is
  // the one that says what is wrong.
  const bool bookSignature = bookError.ends_with(kSignatureError);
  const bool referenceSignature = referenceError.ends_with(kSignatureError);
  // Example: a reference base of a wrong version fails as a book on the signature and as a
  // reference on the version, so the version message is reported.
  if (bookSignature && !referenceSignature)
    throw EDumpError(base + ": reference base cannot be opened: " + referenceError);
  if (referenceSignature && !bookSignature)
    throw EDumpError(base + ": book cannot be opened: " + bookError);
  if (bookError == referenceError)
    throw EDumpError(base + ": neither a book nor a reference base: " + bookError);
  throw EDumpError(base + ": neither a book nor a reference base (as a book: " + bookError +
                   "; as a reference base: " + referenceError + ")");
}

TDumpSummary DumpTables(TOpenBase& base, const std::string& outDir, const TDumpProgress& progress) {
  TDumpSummary summary;
  summary.Kind = base.Kind;
  // Stays 0 without a progress callback, which spares the extra pass over the tables.
  int64_t total = 0;
  if (progress) {
    for (const source::TTableDef& def : source::SchemaTables(base.Kind)) {
      TTempSet existing{source::TableOf(def, *base.Context).ExistingRecords()};
      total += existing.Set->Count();
    }
  }
  TOutputFolder out(outDir);
  std::vector<std::string> tableFiles;
  std::vector<source::TJsonNote> notes;
  for (const source::TTableDef& def : source::SchemaTables(base.Kind)) {
    const std::string table(def.Name);
    const std::string file = table + ".jsonl";
    // Listed even if the table turns out empty, so that Commit knows which old file to remove.
    tableFiles.push_back(file);
    TvntTable& records = source::TableOf(def, *base.Context);
    const std::vector<source::TFieldInfo> fields = source::TableFields(def, *records.RecordType());
    std::vector<uint8_t> buffer(static_cast<size_t>(records.RecordSize()));
    std::string text;
    bool begun = false;
    // Still 0 if the failure comes before the first record; the handler below then names the table
    // alone.
    int32_t nRec = 0;
    try {
      TTempSet existing{records.ExistingRecords()};
      while (existing.Set->PopFirst(nRec)) {
        // A skipped record is not counted, so the final count can be lower than `total`.
        if (!records.ReadRecord(nRec, buffer.data(), nullptr, nullptr)) continue;
        notes.clear();
        const nlohmann::ordered_json object =
            source::RecordToJson(fields, buffer.data(), records.RecordSize(), nRec, &notes);
        for (source::TJsonNote& note : notes) {
          if (summary.Notes.size() < TDumpSummary::kNotesKept)
            summary.Notes.push_back({table, nRec, std::move(note.Field), std::move(note.What)});
          ++summary.NoteCount;
        }
        if (!begun) {
          out.Begin(file);
          begun = true;
          ++summary.Files;
        }
        // Indent -1 keeps the object on one line and `false` leaves non-ASCII letters as UTF-8.
        // Strict mode throws on invalid UTF-8, which the last handler reports with the record
        // number.
        text += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
        text += '\n';
        ++summary.Records;
        if (text.size() >= kWriteChunk) {
          out.Write(text);
          text.clear();
        }
        // The count runs on across tables, so these calls come at 4096, 8192 and so on, wherever a
        // table ends.
        if (progress && summary.Records % kProgressStep == 0 &&
            progress(table, summary.Records, total))
          throw EDumpError("interrupted");
      }
    } catch (const EOutputError&) {
      // Passed on unchanged, as is EDumpError, so that no record prefix is put before a message
      // that is already complete.
      throw;
    } catch (const EDumpError&) {
      throw;
    } catch (const std::exception& e) {
      const std::string where = nRec == 0 ? table : table + " record " + std::to_string(nRec);
      throw EDumpError(where + ": " + MessageText(e.what()));
    }
    if (begun) {
      out.Write(text);
      out.End();
    }
    if (progress && progress(table, summary.Records, total)) throw EDumpError("interrupted");
  }
  out.Commit(tableFiles);
  return summary;
}

TDumpSummary DumpBase(const std::string& base, const std::string& outDir,
                      const TDumpProgress& progress) {
  TOpenBase open = OpenBase(ResolveBase(base));
  return DumpTables(open, outDir, progress);
}

}  // namespace zor::dump
