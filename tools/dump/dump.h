// Writing a book or the reference base back as a source folder: one JSON
// Lines file per non-empty table, records in record-number order.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/orb_object.h"
#include "tools/source/schema.h"

namespace zor::dump {

// A dump that cannot be done; what() is one line.
class EDumpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open base of either schema.
struct TOpenBase {
  source::TSchemaKind Kind = source::TSchemaKind::kBook;
  orb::OrbPtr<orb::TOneFileContextV01> Context;
};

// The base path of BASE: the path itself, or without a .db1/.db2/.db3
// extension when BASE names one of the files. EDumpError when no .db1 file
// is there (letter case of the names ignored, as the engine does).
std::string ResolveBase(const std::string& base);

// Opens a base read-only as a book, else as the reference base, by the
// containers' signature and schema version. EDumpError when it is neither,
// with the reason. The temporary container must be open.
TOpenBase OpenBase(const std::string& base);

// The name of the schema as zor-build takes it: "book" or "info".
const char* SchemaName(source::TSchemaKind kind);

struct TDumpNote {
  std::string Table;
  int32_t Record = 0;
  std::string Field;
  std::string What;
};

struct TDumpSummary {
  static constexpr size_t kNotesKept = 10;

  source::TSchemaKind Kind = source::TSchemaKind::kBook;
  int32_t Files = 0;  // non-empty tables written
  int64_t Records = 0;
  std::vector<TDumpNote> Notes;  // the first kNotesKept values written inexactly
  int64_t NoteCount = 0;         // all of them
};

// Called after every few thousand records and at the end of each table with
// the records written so far and the records of the whole base; true stops
// the dump (EDumpError "interrupted", nothing written).
using TDumpProgress = std::function<bool(const std::string& table, int64_t done, int64_t total)>;

// Writes every record of every table of the open base into `outDir`
// (TOutputFolder: all files appear at once or none). A table without records
// has no file; such a file left from an earlier dump is removed. Errors:
// EDumpError (and EOutputError for the folder).
TDumpSummary DumpTables(TOpenBase& base, const std::string& outDir,
                        const TDumpProgress& progress = {});

// ResolveBase, OpenBase and DumpTables.
TDumpSummary DumpBase(const std::string& base, const std::string& outDir,
                      const TDumpProgress& progress = {});

}  // namespace zor::dump
