#include "tools/source/book_build.h"

#include <unistd.h>

#include <system_error>

#include "directory/book_context.h"
#include "directory/reference.h"
#include "engine/tables/locking_index.h"
#include "tools/source/book_commit.h"
#include "tools/source/derived.h"

namespace zor::source {

namespace fs = std::filesystem;

namespace {

const char* const kExtensions[] = {".db1", ".db2", ".db3"};

// Overall progress over weighted stages.
class TProgress {
 public:
  explicit TProgress(const TBuildRequest& request) : FRequest(request) {}

  void Stage(std::string_view name, int32_t from, int32_t to) {
    FName = name;
    FFrom = from;
    FTo = to;
    FLast = from;
    Report(0.0);
  }
  // fraction of the current stage (0 .. 1); raises when cancelled.
  void Report(double fraction) {
    if (!FRequest.Progress) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Engine callbacks may restart their count for every index: never go back.
    const auto percent = std::max(FLast, static_cast<int32_t>(FFrom + (FTo - FFrom) * fraction));
    FLast = percent;
    if (FRequest.Progress(FName, percent)) throw TBuildCancelled();
  }
  // For engine callbacks: remembers a cancel request instead of raising.
  bool Poll(double fraction) {
    try {
      Report(fraction);
    } catch (const TBuildCancelled&) {
      FCancelled = true;
    }
    return FCancelled;
  }
  bool Cancelled() const { return FCancelled; }

 private:
  const TBuildRequest& FRequest;
  std::string_view FName;
  int32_t FFrom = 0;
  int32_t FTo = 0;
  int32_t FLast = 0;
  bool FCancelled = false;
};

// Progress of one table's index rebuild within the indexing stage.
struct TRebuildProgress {
  TProgress* Progress;
  double Before;  // fraction of the stage done before this table
  double Share;   // this table's share of the stage
};

bool RebuildCallback(void* argument, int32_t percent) {
  auto* p = static_cast<TRebuildProgress*>(argument);
  return p->Progress->Poll(p->Before + p->Share * percent / 100.0);
}

void Hook(const TBuildRequest& request, std::string_view stage) {
  if (request.StageHook) request.StageHook(stage);
}

// Removes the temporary files unless released.
class TTemporaryFiles {
 public:
  explicit TTemporaryFiles(std::string base) : FBase(std::move(base)) { Remove(); }
  ~TTemporaryFiles() {
    if (!FReleased) Remove();
  }
  TTemporaryFiles(const TTemporaryFiles&) = delete;
  TTemporaryFiles& operator=(const TTemporaryFiles&) = delete;
  void Release() { FReleased = true; }
  const std::string& Base() const { return FBase; }

 private:
  void Remove() {
    std::error_code error;
    for (const char* ext : kExtensions) fs::remove(FBase + ext, error);
  }
  std::string FBase;
  bool FReleased = false;
};

// A target that cannot be replaced (a folder) fails the build before the
// replacement is recorded, so the previous files stay as they are.
void CheckTargets(const std::string& outBase) {
  for (const char* ext : kExtensions) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(outBase + ext, error);
    if (fs::is_directory(status))
      throw std::runtime_error(outBase + ext + ": a folder is in the way of the book's file");
  }
}

template <typename Context>
void WriteContext(const TSource& source, const TDerivedFields& derived, const std::string& base,
                  const TBuildRequest& request, TProgress& progress) {
  orb::OrbPtr<Context> context = orb::OrbNew<Context>(base, 6);
  const auto defs = SchemaTables(source.Kind);
  std::vector<TvntTable*> tables;
  for (const TTableDef& def : defs) tables.push_back(&TableOf(def, *context));

  // Every index waits for one rebuild after the records are in.
  for (TvntTable* table : tables) table->SetIndexStates(orb::lsRebuild, nullptr, nullptr);

  progress.Stage("storing records", 13, 30);
  const int64_t total = std::max<int64_t>(source.TotalRecords, 1);
  int64_t done = 0;
  std::vector<uint8_t> buffer;
  for (size_t t = 0; t < source.Tables.size(); ++t) {
    const TTableData& data = source.Tables[t];
    buffer.assign(static_cast<size_t>(data.RecordSize()), 0);
    for (size_t i = 0; i < data.Records.size(); ++i) {
      data.Unpack(data.Records[i], buffer.data());
      derived.Apply(t, i, buffer.data());
      tables[t]->StoreRecord(data.Records[i].RecNo, buffer.data());
      if (++done % 4096 == 0) progress.Report(double(done) / double(total));
    }
    progress.Report(double(done) / double(total));
  }
  Hook(request, "stored");

  progress.Stage("building indexes", 30, 97);
  // Shares by records times indexes, each table at least a little.
  double work = 0;
  for (size_t t = 0; t < tables.size(); ++t)
    work += double(source.Tables[t].Records.size()) * double(tables[t]->Indexes().size());
  work = std::max(work, 1.0);
  double before = 0;
  const double tableCount = static_cast<double>(tables.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    const double share = (0.1 / tableCount) + 0.9 * double(source.Tables[t].Records.size()) *
                                                  double(tables[t]->Indexes().size()) / work;
    TRebuildProgress state{&progress, before, share};
    tables[t]->RebuildIndexes(&RebuildCallback, &state);
    if (progress.Cancelled()) throw TBuildCancelled();
    for (orb::TAbstractBaseIndex* index : tables[t]->Indexes()) {
      if (index->LockState() != orb::lsNormal)
        throw std::runtime_error("an index of " + std::string(defs[t].Name) + " was not built");
    }
    before += share;
  }
  Hook(request, "indexed");

  progress.Stage("closing", 98, 100);
  context->CloseContext();
  context.reset();
  Hook(request, "closed");
}

}  // namespace

std::string TemporaryBase(const std::string& outBase) {
  return PartialBase(outBase, ::getpid());
}

TBuildReport BuildFromSource(const TBuildRequest& request) {
  TBuildReport report;
  TProgress progress(request);
  const fs::path out(request.OutBase);
  if (request.OutBase.empty() || out.filename().empty())
    throw std::runtime_error("no output base name given");
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  std::error_code error;
  if (!fs::is_directory(folder, error))
    throw std::runtime_error(folder.string() + ": output folder does not exist");

  CheckTargets(request.OutBase);
  // One build at a time per book; an interrupted one's replacement is
  // completed before anything else.
  const TBookLock lock(request.OutBase);
  report.CompletedReplacement = CompleteUnfinishedReplacement(request.OutBase);

  progress.Stage("reading source", 0, 10);
  TSource source;
  std::string failure;
  const bool read = ReadSource(request.Source, request.Kind, source, report.Errors, failure,
                               [&](double fraction) {
                                 progress.Report(fraction);
                                 return false;
                               });
  if (!read) throw std::runtime_error(failure);
  if (!report.Errors.Empty()) return report;
  Hook(request, "validated");

  progress.Stage("deriving fields", 10, 13);
  const TDerivedFields derived(source);

  // A failure while the new files are written names the book they are for
  // (the engine's messages of a full disk name no file).
  const auto writing = [&](auto&& step) {
    try {
      step();
    } catch (const TBuildCancelled&) {
      throw;
    } catch (const TReplacementIncomplete&) {
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error(request.OutBase +
                               ".db1, .db2, .db3: cannot write the new files: " + e.what());
    }
  };
  TTemporaryFiles temporary(TemporaryBase(request.OutBase));
  writing([&] {
    if (request.Kind == TSchemaKind::kBook)
      WriteContext<TvntContext>(source, derived, temporary.Base(), request, progress);
    else
      WriteContext<TphContext>(source, derived, temporary.Base(), request, progress);
  });

  CheckTargets(request.OutBase);
  try {
    writing([&] { ReplaceBookFiles(request.OutBase); });
  } catch (const TReplacementIncomplete&) {
    temporary.Release();  // the journal needs them
    throw;
  }
  temporary.Release();
  report.Records = source.TotalRecords;
  // The book is in place: too late to cancel.
  if (request.Progress) request.Progress("done", 100);
  return report;
}

}  // namespace zor::source
