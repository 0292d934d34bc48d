/*
 * Loads a folder of .jsonl files, one per table of a schema, into packed records and checks them.
 * ReadSource matches files to tables, then reads each file in batches that ConvertLines parses,
 * converts and packs on several threads, and merges the results in line order. Each table is then
 * sorted by record number, which TTableData::Find needs. References are checked last, once all
 * tables are loaded, because a record may point into a table read later. Problems in the data go
 * to the error list; what stops the read goes to `failure` or leaves as an exception.
 */
#include "tools/source/source_reader.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>
#include <thread>

#include "directory/record_view.h"
#include "engine/storage/orb_object.h"
#include "tools/source/json_line.h"

namespace zor::source {

namespace fs = std::filesystem;

namespace {

// A scratch folder removed with everything in it when the scope ends.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "zor-schema-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real folder
    // name.
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a scratch folder in " + base.string());
    FPath = pattern;
  }
  ~TScratchFolder() {
    // The overload with an error code keeps the destructor from throwing; a folder that cannot be
    // removed is left behind.
    std::error_code error;
    fs::remove_all(FPath, error);
  }
  // A copy would delete the folder while the other object still uses it.
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

template <typename Context>
std::vector<std::unique_ptr<orb::TObjType>> TypesOf(TSchemaKind kind) {
  // A context is opened on a new folder only to have its record declarations compiled. Each type
  // is copied, so the result does not depend on the context after it is closed.
  TScratchFolder scratch;
  std::vector<std::unique_ptr<orb::TObjType>> types;
  orb::OrbPtr<Context> context = orb::OrbNew<Context>((scratch.Path() / "schema").string(), 6);
  for (const TTableDef& def : SchemaTables(kind))
    types.push_back(std::make_unique<orb::TObjType>(*TableOf(def, *context).RecordType()));
  // Released before the return, while the scratch folder still exists; the folder is removed after
  // that.
  context.reset();
  return types;
}

// Reads lines of at most kMaxLineBytes; longer lines are skipped and flagged.
class TLineReader {
 public:
  // The file is borrowed: the caller opens and closes it.
  explicit TLineReader(std::FILE* file) : FFile(file) {}

  // False at the end of the file. `tooLong` tells that the line was cut.
  bool Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    // Tells an unfinished last line from the end of the file. "a\nb" gives two lines, and "a\n"
    // gives one, not a second empty one.
    bool any = false;
    for (;;) {
      if (FPos == FEnd) {
        FEnd = std::fread(FBuffer, 1, sizeof FBuffer, FFile);
        FPos = 0;
        // Counts bytes as they enter the buffer, so progress can run ahead of the lines handed out
        // by up to 64 KiB.
        FBytes += FEnd;
        if (FEnd == 0) return any;
      }
      any = true;
      const char* start = FBuffer + FPos;
      const void* newline = std::memchr(start, '\n', FEnd - FPos);
      const size_t take = newline ? static_cast<const char*>(newline) - start : FEnd - FPos;
      if (!tooLong) {
        // The text is dropped but scanning goes on to the newline, so the next call starts at the
        // next line and line numbers stay right. A line of exactly kMaxLineBytes is still kept.
        if (line.size() + take > kMaxLineBytes) {
          tooLong = true;
          line.clear();
        } else {
          line.append(start, take);
        }
      }
      FPos += take;
      if (newline) {
        // `take` leaves out the newline, so it is stepped over here.
        ++FPos;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
    }
  }
  uint64_t BytesRead() const { return FBytes; }
  // A read error looks like the end of the file to Next, so this must be asked once Next has
  // returned false.
  bool Failed() const { return std::ferror(FFile) != 0; }

 private:
  std::FILE* FFile;
  char FBuffer[1 << 16];
  size_t FPos = 0;
  size_t FEnd = 0;
  uint64_t FBytes = 0;
};

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The text with control characters (C0, DEL, C1) and bytes that are not UTF-8 written as
// \xNN, so that a message quoting the source prints as one plain line.
std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
  };
  size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // for control characters.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) {
      escape(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A well-formed sequence (shortest form, no surrogates, at most U+10FFFF).
    size_t length = 0;
    char32_t low = 0;
    // 0xC0, 0xC1 and bytes above 0xF4 cannot start a well-formed sequence. They leave `length` at
    // 0, as stray continuation bytes do.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      low = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      low = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      low = 0x10000;
    }
    bool valid = length > 0 && i + length <= text.size();
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    char32_t cp = valid ? b & (0x7Fu >> length) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // `low` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to
    // U+D800, a surrogate, and is rejected too.
    valid = valid && cp >= low && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!valid) {
      // Only this one byte is escaped and the scan resumes at the next, so a good character right
      // after a broken one survives.
      escape(b);
      ++i;
      continue;
    }
    // Only 0x80 to 0x9F can get here below 0xA0. U+0085 is written as \xC2\x85, byte by byte.
    if (cp < 0xA0) {  // C1 control characters
      for (size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += length;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

bool IsBlank(const std::string& line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Calls f(name, value) for every reference value of a record (0 skipped).
template <typename F>
void ForEachReference(const std::vector<TFieldInfo>& fields, const uint8_t* record, F&& f) {
  // Types that cannot hold a record number give 0, which the loops below skip as no reference.
  auto valueAt = [](const TFieldInfo& field, const uint8_t* at) -> int64_t {
    switch (field.Type) {
      case orb::ftByte:
        return GetU8(at, 0);
      case orb::ftWord:
        return GetU16(at, 0);
      case orb::ftLong:
        return GetI32(at, 0);
      default:
        return 0;
    }
  };
  for (const TFieldInfo& field : fields) {
    const uint8_t* base = record + field.Offset;
    // The count byte before the first element is clipped to the declared count, so a larger value
    // does not lead past the array.
    const int32_t count = field.IsArray() ? std::min<int32_t>(base[-1], field.Count) : 1;
    if (field.Type == orb::ftGroup) {
      for (const TFieldInfo& sub : field.Subs) {
        if (sub.Ref == nullptr || sub.Ref->ById) continue;
        for (int32_t e = 0; e < count; ++e) {
          // For e = 2, an element size of 30 and a sub-field offset of 7, the value is read at
          // base + 67.
          const int64_t v = valueAt(sub, base + e * field.Size + sub.Offset);
          if (v != 0) f(field.Name + "[" + std::to_string(e + 1) + "]." + sub.Key, *sub.Ref, v);
        }
      }
      continue;
    }
    if (field.Ref == nullptr || field.Ref->ById) continue;
    for (int32_t e = 0; e < count; ++e) {
      const int64_t v = valueAt(field, base + e * field.Size);
      if (v == 0) continue;
      f(field.IsArray() ? field.Name + "[" + std::to_string(e + 1) + "]" : field.Name, *field.Ref,
        v);
    }
  }
}

// A batch ends at whichever limit is reached first. The size is tested before a line is read, so
// the last line may take the batch past it.
constexpr size_t kBatchBytes = 32u << 20;
constexpr size_t kBatchLines = 200000;

struct TBatchLine {
  int64_t Number = 0;
  std::string Text;
  bool TooLong = false;
};

struct TLineError {
  int64_t Line;
  std::string Field;
  std::string Message;
};

// The records and problems of a run of lines. Problems past
// TErrorList::kMaxKept are only counted.
struct TChunkResult {
  std::vector<TStoredRecord> Records;  // offsets into Packed
  std::vector<uint8_t> Packed;
  std::vector<TLineError> Errors;
  size_t ErrorCount = 0;
  bool Incomplete = false;     // a line gave no record number
  std::exception_ptr Failure;  // raised while converting

  void Error(int64_t line, const std::string& field, const std::string& message) {
    // Counting goes on past the kept messages; ReadSource adds the difference to the total when it
    // merges.
    if (++ErrorCount <= TErrorList::kMaxKept) Errors.push_back({line, field, message});
  }
};

// Converts lines of one table (the converter and the record type are only
// read, so several runs may go on at once).
void ConvertLines(const TTableData& table, const TBatchLine* lines, size_t count,
                  TChunkResult& out) {
  // The result objects are reused from batch to batch, so leftovers would be merged a second time.
  out.Records.clear();
  out.Packed.clear();
  out.Errors.clear();
  out.ErrorCount = 0;
  out.Incomplete = false;
  out.Failure = nullptr;
  const TRecordConverter& converter = *table.Converter;
  std::vector<uint8_t> record(static_cast<size_t>(converter.RecordSize()), 0);
  std::vector<uint8_t> packed(static_cast<size_t>(converter.RecordSize()) + 16, 0);
  TParsedLine parsed;
  for (size_t i = 0; i < count; ++i) {
    const TBatchLine& line = lines[i];
    if (line.TooLong) {
      out.Error(line.Number, "-", "line longer than " + std::to_string(kMaxLineBytes) + " bytes");
      // The line may hold any record number, so a reference into this table can no longer be
      // called missing; ReadSource then skips those checks.
      out.Incomplete = true;
      continue;
    }
    if (IsBlank(line.Text)) continue;
    if (!ParseJsonLine(line.Text, parsed)) {
      // Joins the two forms of parser message: one that begins with "at " follows after a space,
      // any other after a colon.
      out.Error(line.Number, "-",
                std::string("invalid JSON") + (parsed.Error.rfind("at ", 0) == 0 ? " " : ": ") +
                    parsed.Error);
      out.Incomplete = true;
      continue;
    }
    if (parsed.Value.is_object())
      for (const std::string& key : parsed.Duplicates)
        out.Error(line.Number, key, "field given twice");
    TConverted converted;
    bool ok = converter.Convert(parsed.Value, record.data(), converted,
                                [&](const std::string& field, const std::string& message) {
                                  out.Error(line.Number, field, message);
                                });
    // A key given twice spoils the record even when its conversion succeeded, as it is unclear
    // which value was meant.
    if (parsed.Value.is_object() && !parsed.Duplicates.empty()) ok = false;
    TStoredRecord stored;
    stored.RecNo = static_cast<int32_t>(converted.RecNo);
    stored.Line = static_cast<int32_t>(line.Number);
    if (!ok) {
      // A bad record with a usable number is kept without the Valid mark. Its number still counts
      // for duplicates, and references to it are not reported as missing.
      if (converted.RecNoValid)
        out.Records.push_back(stored);
      else
        out.Incomplete = true;
      continue;
    }
    const int32_t length = table.Type->PackRecord(
        packed.data(), static_cast<int32_t>(packed.size()), record.data(), nullptr, nullptr);
    // Counted from the start of this chunk's bytes; ReadSource shifts it when it joins the chunks.
    stored.Offset = static_cast<uint32_t>(out.Packed.size());
    stored.Length = static_cast<uint32_t>(length);
    stored.Given = converted.Given;
    stored.InfoMask = converted.InfoMask;
    stored.InfoBits = converted.InfoBits;
    stored.Valid = true;
    out.Packed.insert(out.Packed.end(), packed.begin(), packed.begin() + length);
    out.Records.push_back(stored);
  }
}

}  // namespace

void TErrorList::Add(const std::string& file, int64_t line, const std::string& field,
                     const std::string& message) {
  ++FCount;
  // Later problems are only counted, which bounds the memory used for a badly broken source.
  if (FMessages.size() < kMaxKept)
    FMessages.push_back(
        PrintableText(file + ":" + std::to_string(line) + ": " + field + ": " + message));
}

const TStoredRecord* TTableData::Find(int64_t recNo) const {
  // Binary search, so Records must already be sorted by RecNo. For a number used twice it returns
  // the first entry, the one from the earliest line.
  auto it = std::lower_bound(
      Records.begin(), Records.end(), recNo,
      [](const TStoredRecord& r, int64_t n) { return static_cast<int64_t>(r.RecNo) < n; });
  return it != Records.end() && it->RecNo == recNo ? &*it : nullptr;
}

void TTableData::Unpack(const TStoredRecord& record, uint8_t* buffer) const {
  // The buffer must hold RecordSize bytes. It is cleared first because callers reuse it, and
  // nothing of the previous record may show through.
  std::memset(buffer, 0, static_cast<size_t>(Type->RecordSize()));
  Type->UnpackRecord(Packed.data() + record.Offset, static_cast<int32_t>(record.Length), buffer,
                     nullptr, nullptr);
}

// The pointer refers to an element of Tables and does not survive a change to that vector.
TTableData* TSource::Table(std::string_view name) {
  for (TTableData& t : Tables)
    if (SameName(t.Def->Name, name)) return &t;
  return nullptr;
}

const TTableData* TSource::Table(std::string_view name) const {
  // The non-const overload changes nothing, so the cast only shares its search.
  return const_cast<TSource*>(this)->Table(name);
}

std::vector<std::unique_ptr<orb::TObjType>> SchemaTypes(TSchemaKind kind) {
  if (kind == TSchemaKind::kBook) return TypesOf<TvntContext>(kind);
  return TypesOf<TphContext>(kind);
}

bool ReadSource(const fs::path& folder, TSchemaKind kind, TSource& source, TErrorList& errors,
                std::string& failure, const TReadProgress& progress) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    failure = folder.string() + ": not a folder";
    return false;
  }
  // Replaced only after the folder check, so a wrong path leaves the caller's old data alone.
  source = TSource{};
  source.Kind = kind;
  const auto defs = SchemaTables(kind);
  std::vector<std::unique_ptr<orb::TObjType>> types = SchemaTypes(kind);
  for (size_t i = 0; i < defs.size(); ++i) {
    TTableData table;
    table.Def = &defs[i];
    // Both lists follow the order of SchemaTables, so the same index means the same table.
    table.Type = std::move(types[i]);
    table.Converter = std::make_unique<TRecordConverter>(defs[i], *table.Type);
    source.Tables.push_back(std::move(table));
  }

  // The table files, by lower-case table name.
  std::map<std::string, fs::path> files;
  std::vector<std::string> incomplete;  // tables with a file that is not read
  uint64_t totalBytes = 0;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  if (error) {
    failure = folder.string() + ": " + error.message();
    return false;
  }
  // Directory order is unspecified. Sorting makes the messages repeatable and settles which of two
  // files for one table is read: DBMAP.jsonl comes before dbMap.jsonl.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    // Files with another ending are ignored without a message, as is one named just ".jsonl".
    if (name.size() <= 6 || LowerAscii(name.substr(name.size() - 6)) != ".jsonl") continue;
    const std::string table = name.substr(0, name.size() - 6);
    if (FindTable(kind, table) == nullptr) {
      errors.Add(path.string(), 0, "-", "unknown table \"" + table + "\"");
      continue;
    }
    // A folder or a device is no table (reading a pipe could wait for ever).
    if (!fs::is_regular_file(path, error)) {
      errors.Add(path.string(), 0, "-", "not a regular file");
      incomplete.push_back(LowerAscii(table));
      continue;
    }
    // emplace keeps the entry already there, so the first file in sorted order wins.
    auto [it, fresh] = files.emplace(LowerAscii(table), path);
    if (!fresh) {
      errors.Add(path.string(), 0, "-",
                 "a second file of table " + table + " (" + it->second.filename().string() + ")");
      incomplete.push_back(LowerAscii(table));
      continue;
    }
    const auto size = fs::file_size(path, error);
    // The size serves only the progress figure, so failing to get it is no error.
    if (!error) totalBytes += size;
  }

  uint64_t doneBytes = 0;
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<TBatchLine> batch;
  std::vector<TChunkResult> chunks(threads);
  for (TTableData& table : source.Tables) {
    const std::string lowerName = LowerAscii(std::string(table.Def->Name));
    table.Incomplete =
        std::find(incomplete.begin(), incomplete.end(), lowerName) != incomplete.end();
    auto found = files.find(lowerName);
    // A table without a file stays empty but is not marked incomplete for that, so references into
    // it are reported as missing records.
    if (found == files.end()) continue;
    table.File = found->second.string();
    std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(table.File.c_str(), "rb"));
    if (!file) {
      failure = table.File + ": " + std::strerror(errno);
      return false;
    }
    TLineReader reader(file.get());
    int64_t lineNo = 0;
    bool more = true;
    while (more) {
      // A batch of lines, converted in parallel and merged in line order.
      batch.clear();
      size_t bytes = 0;
      while (bytes < kBatchBytes && batch.size() < kBatchLines) {
        TBatchLine line;
        if (!reader.Next(line.Text, line.TooLong)) {
          more = false;
          break;
        }
        line.Number = ++lineNo;
        // Drops the UTF-8 byte order mark, which can stand only at the start of the file.
        if (lineNo == 1 && line.Text.compare(0, 3, "\xEF\xBB\xBF") == 0) line.Text.erase(0, 3);
        bytes += line.Text.size();
        batch.push_back(std::move(line));
      }
      // Stored records keep the line number in 32 bits. The batch that crosses the limit is
      // dropped whole.
      if (lineNo > INT32_MAX) {
        errors.Add(table.File, lineNo, "-", "too many lines");
        table.Incomplete = true;
        break;
      }
      const size_t parts = batch.size() < 256 ? 1 : threads;
      // Rounded up, so that no line is left over: 1001 lines in 8 parts gives 126 each, and the
      // last part takes the remaining 119.
      const size_t per = (batch.size() + parts - 1) / parts;
      {
        // Joined when the scope ends, also when starting a thread fails.
        std::vector<std::jthread> workers;
        for (size_t k = 0; k < parts; ++k) {
          const size_t from = std::min(batch.size(), k * per);
          const size_t to = std::min(batch.size(), from + per);
          TChunkResult& chunk = chunks[k];
          // The bounds are captured by value because they end with this loop pass; table, batch
          // and chunk outlive the threads.
          auto run = [&table, &batch, &chunk, from, to] {
            try {
              ConvertLines(table, batch.data() + from, to - from, chunk);
            } catch (...) {
              // An exception leaving a thread would end the program, so it is carried over and
              // rethrown by the calling thread.
              chunk.Failure = std::current_exception();
            }
          };
          if (parts == 1)
            run();
          else
            workers.emplace_back(run);
        }
      }
      // All parts are checked before the first is merged, so a failed batch adds nothing to the
      // table.
      for (size_t k = 0; k < parts; ++k)
        if (chunks[k].Failure) std::rethrow_exception(chunks[k].Failure);
      // The parts were cut in line order, so merging them by index keeps records and messages in
      // the order of the file.
      for (size_t k = 0; k < parts; ++k) {
        TChunkResult& chunk = chunks[k];
        for (const TLineError& e : chunk.Errors) errors.Add(table.File, e.Line, e.Field, e.Message);
        errors.Count(chunk.ErrorCount - chunk.Errors.size());
        if (chunk.Incomplete) table.Incomplete = true;
        // Offsets are stored in 32 bits, so the joined size is tested before `base` is narrowed.
        if (table.Packed.size() + chunk.Packed.size() > UINT32_MAX) {
          failure = table.File + ": table too large";
          return false;
        }
        const auto base = static_cast<uint32_t>(table.Packed.size());
        table.Packed.insert(table.Packed.end(), chunk.Packed.begin(), chunk.Packed.end());
        for (TStoredRecord r : chunk.Records) {
          // With 1000 bytes already in the table, a chunk offset of 40 becomes 1040.
          r.Offset += base;
          table.Records.push_back(r);
        }
      }
      if (progress &&
          progress(totalBytes ? double(doneBytes + reader.BytesRead()) / double(totalBytes) : 1.0))
        return false;
    }
    if (reader.Failed()) {
      failure = table.File + ": read error";
      return false;
    }
    doneBytes += reader.BytesRead();

    // Record numbers are unique within a table.
    std::stable_sort(
        table.Records.begin(), table.Records.end(),
        [](const TStoredRecord& a, const TStoredRecord& b) { return a.RecNo < b.RecNo; });
    size_t runFirst = 0;
    for (size_t i = 1; i < table.Records.size(); ++i) {
      if (table.Records[i].RecNo != table.Records[runFirst].RecNo) {
        runFirst = i;
        continue;
      }
      errors.Add(table.File, table.Records[i].Line, "_nRec",
                 "record number " + std::to_string(table.Records[i].RecNo) +
                     " already used at line " + std::to_string(table.Records[runFirst].Line));
    }
    source.TotalRecords += static_cast<int64_t>(table.Records.size());
  }
  // References and the remark positions of firms, of the records without
  // problems of their own.
  std::vector<uint8_t> record;
  for (const TTableData& table : source.Tables) {
    record.assign(static_cast<size_t>(table.RecordSize()), 0);
    const std::vector<TFieldInfo>& fields = table.Converter->Fields();
    const TFieldInfo* dic = nullptr;
    const TFieldInfo* remarks = nullptr;
    if (kind == TSchemaKind::kBook && table.Def->Name == "dbCompany") {
      dic = table.Converter->Field("Dic");
      remarks = table.Converter->Field("DicRemark");
    }
    for (const TStoredRecord& stored : table.Records) {
      // Records with problems have no packed bytes to unpack.
      if (!stored.Valid) continue;
      table.Unpack(stored, record.data());
      ForEachReference(
          fields, record.data(), [&](const std::string& name, const TFieldRef& ref, int64_t value) {
            const TTableData* target = source.Table(ref.Target);
            // The record sought may be on a line that could not be read, so nothing is reported.
            if (target != nullptr && target->Incomplete) return;
            if (target == nullptr || target->Find(value) == nullptr) {
              errors.Add(table.File, stored.Line, name,
                         "no " + std::string(ref.Target) + " record " + std::to_string(value));
            }
          });
      if (dic != nullptr && remarks != nullptr) {
        // Both counts come from the byte before the first element, clipped to the declared size.
        const int32_t dicCount = std::min<int32_t>(record[dic->Offset - 1], dic->Count);
        const int32_t count = std::min<int32_t>(record[remarks->Offset - 1], remarks->Count);
        int32_t previous = 0;
        for (int32_t e = 0; e < count; ++e) {
          // The position is the first byte of the remark element.
          const int32_t index = record[remarks->Offset + e * remarks->Size];
          const std::string name = "DicRemark[" + std::to_string(e + 1) + "].dicIndex";
          // Positions start at 1: with 3 Dic entries, both 0 and 4 are reported.
          if (index < 1 || index > dicCount) {
            errors.Add(table.File, stored.Line, name,
                       "position " + std::to_string(index) + " outside the " +
                           std::to_string(dicCount) + " Dic entries");
          } else if (index <= previous) {
            errors.Add(table.File, stored.Line, name,
                       "positions must ascend (" + std::to_string(index) + " after " +
                           std::to_string(previous) + ")");
          }
          // Keeps the highest position so far. In 1, 5, 3, 4 with five entries, both 3 and 4 are
          // reported as coming after 5.
          previous = std::max(previous, index);
        }
      }
    }
  }
  // True means that the read ran to its end, not that the data had no problems; the caller must
  // also look at `errors`.
  return true;
}

}  // namespace zor::source
