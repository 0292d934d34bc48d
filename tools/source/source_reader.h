// Reading a source folder: one JSON Lines file per table, every line turned
// into a record and kept packed in memory, then the checks across records
// (duplicate record numbers, references, remark positions). Every problem is
// collected as "file:line: field: message".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/record_type.h"
#include "tools/source/json_record.h"
#include "tools/source/schema.h"

namespace zor::source {

// Collected problems; at most kMaxKept messages are kept, all are counted.
class TErrorList {
 public:
  static constexpr size_t kMaxKept = 1000;

  void Add(const std::string& file, int64_t line, const std::string& field,
           const std::string& message);
  // Counts problems that are not kept.
  void Count(size_t more) { FCount += more; }
  const std::vector<std::string>& Messages() const { return FMessages; }
  size_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }

 private:
  std::vector<std::string> FMessages;
  size_t FCount = 0;
};

struct TStoredRecord {
  int32_t RecNo = 0;
  int32_t Line = 0;
  uint32_t Offset = 0;  // of the packed bytes
  uint32_t Length = 0;
  uint8_t Given = 0;
  uint8_t InfoMask = 0;
  uint8_t InfoBits = 0;
  bool Valid = false;  // the line had no problem (else only RecNo and Line are set)
};

struct TTableData {
  const TTableDef* Def = nullptr;
  std::unique_ptr<orb::TObjType> Type;
  std::unique_ptr<TRecordConverter> Converter;
  std::string File;                    // the path used in messages
  std::vector<TStoredRecord> Records;  // ascending record numbers once read
  std::vector<uint8_t> Packed;
  // Some line or file of the table gave no record number, so which records
  // exist is not known and references into the table are not checked.
  bool Incomplete = false;

  // The record with that number; null if none.
  const TStoredRecord* Find(int64_t recNo) const;
  // Fills `buffer` (RecordSize bytes) with the record.
  void Unpack(const TStoredRecord& record, uint8_t* buffer) const;
  int32_t RecordSize() const { return Type->RecordSize(); }
};

struct TSource {
  TSchemaKind Kind = TSchemaKind::kBook;
  std::vector<TTableData> Tables;  // in schema order
  int64_t TotalRecords = 0;

  TTableData* Table(std::string_view name);
  const TTableData* Table(std::string_view name) const;
};

// Called with the fraction of the source read (0 .. 1); true cancels.
using TReadProgress = std::function<bool(double fraction)>;

// Compiled record declarations of a schema, taken from a writable context
// opened in a private scratch folder (removed again). The temporary
// container must be open.
std::vector<std::unique_ptr<orb::TObjType>> SchemaTypes(TSchemaKind kind);

// Reads and checks the folder. Returns false when the folder cannot be read
// (the reason in `failure`) or reading was cancelled; problems of the source
// go to `errors`.
bool ReadSource(const std::filesystem::path& folder, TSchemaKind kind, TSource& source,
                TErrorList& errors, std::string& failure, const TReadProgress& progress = {});

// Longest line accepted (bytes).
constexpr size_t kMaxLineBytes = 1 << 20;

}  // namespace zor::source
