/*
 * Makes the whole sample: the city, the book and reference sources, the compiled databases, the
 * maps, photographs and adverts. GenerateSample works in a folder of its own inside the output
 * folder and moves the results into place at the end, so a run that fails earlier leaves an
 * existing sample as it was. Sources and builds run one after another on the calling thread, while
 * two workers do the drawing. All of them report to one TProgressHub, which merges their progress
 * under a lock and turns a cancel request into TSampleCancelled. WriteSampleSource takes the short
 * way and writes only the sources, directly into its folder.
 */
#include "tools/sample/sample.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "engine/storage/temp_storage.h"
#include "tools/sample/adverts.h"
#include "tools/sample/books.h"
#include "tools/sample/city.h"
#include "tools/sample/help_doc.h"
#include "tools/sample/maps.h"
#include "tools/sample/reference_gen.h"
#include "tools/source/book_build.h"

namespace zor::sample {

namespace fs = std::filesystem;

namespace {

// The parts of a run, with their time on the default sample (tenths of a
// second, Release build, 8 threads) as weights of the overall percent.
enum TPart : int {
  // The values index kWeights, kStageNames and the hub's arrays, so the order must be the same in
  // all of them. kParts is the number of parts and also stands for "no part" in FMain.
  kCity,
  kBookSources,
  kReferenceSource,
  kBuild0,
  kBuild1,
  kBuild2,
  kBuildInfo,
  kMaps,
  kPhotos,
  kAdverts,
  kParts
};
// The weights add up to 225 and need not make 100, as the sum is divided out. Finished maps alone
// give 74 / 225, shown as 32 percent.
constexpr std::array<double, kParts> kWeights = {10, 3, 1, 64, 17, 10, 6, 74, 25, 15};
constexpr std::array<std::string_view, kParts> kStageNames = {
    "making the city", "writing book sources", "writing reference source",
    "building zor0",   "building zor1",        "building zor2",
    "building info",   "drawing maps",         "drawing photographs",
    "drawing adverts"};

// The overall progress of the parts running on several threads. The stage
// shown is the one of the main line (sources and builds); while it waits
// for the drawings, the drawing still running.
class TProgressHub {
 public:
  // Only a reference to the options is kept, so they must outlive the hub.
  explicit TProgressHub(const TSampleOptions& options) : FOptions(options) {
    FDone.fill(0.0);
    FRunning.fill(false);
  }

  void Start(TPart part, bool mainLine) {
    std::lock_guard<std::mutex> guard(FLock);
    FRunning[part] = true;
    if (mainLine) FMain = part;
    ReportLocked();
  }
  void Set(TPart part, double fraction) {
    std::lock_guard<std::mutex> guard(FLock);
    // Progress of a part does not go back: a report of 0.4 after 0.5 leaves 0.5. Values outside 0
    // to 1 are clamped.
    FDone[part] = std::max(FDone[part], std::clamp(fraction, 0.0, 1.0));
    ReportLocked();
  }
  // A finished part of the main line stays its stage until the next starts.
  void Finish(TPart part) {
    std::lock_guard<std::mutex> guard(FLock);
    // Sets the full share even for parts that call Set nowhere, such as the photographs.
    FDone[part] = 1.0;
    FRunning[part] = false;
    ReportLocked();
  }
  // The main line waits for the drawings from now on.
  void MainLineDone() {
    std::lock_guard<std::mutex> guard(FLock);
    FMain = kParts;
    ReportLocked();
  }
  // Calls the callback directly, past the limit of 99 in ReportLocked, so it belongs after the
  // final move.
  void Done() {
    std::lock_guard<std::mutex> guard(FLock);
    Call("done", 100);
  }
  // Asked from the main line and the workers without the lock, so the caller's function must allow
  // calls from several threads at once. An empty function means the run cannot be cancelled.
  bool Cancelled() const { return FOptions.Cancelled && FOptions.Cancelled(); }
  void CheckCancel() const {
    if (Cancelled()) throw TSampleCancelled();
  }

 private:
  // The caller must hold FLock. Taking it here again would deadlock, since std::mutex is not
  // recursive.
  void ReportLocked() {
    double total = 0;
    double done = 0;
    for (int i = 0; i < kParts; ++i) {
      total += kWeights[i];
      done += kWeights[i] * FDone[i];
    }
    // 100 only once everything is in place.
    const auto percent = std::min<int32_t>(99, static_cast<int32_t>(100.0 * done / total));
    std::string_view stage = "finishing";
    if (FMain != kParts) {
      stage = kStageNames[FMain];
    } else {
      // With several drawings running, the first in the order of TPart is shown, so maps come
      // before adverts. If none is running, "finishing" stays.
      for (int i = 0; i < kParts; ++i)
        if (FRunning[i]) {
          stage = kStageNames[i];
          break;
        }
    }
    Call(stage, percent);
  }
  void Call(std::string_view stage, int32_t percent) {
    if (FOptions.Quiet || !FOptions.Progress) return;
    // Drops repeats, since many small steps round to the same percent.
    if (stage == FLastStage && percent == FLastPercent) return;
    FLastStage = stage;
    FLastPercent = percent;
    // Runs under the lock, so the caller gets one report at a time, though from different threads.
    FOptions.Progress(stage, percent);
  }

  const TSampleOptions& FOptions;
  std::mutex FLock;
  std::array<double, kParts> FDone;
  std::array<bool, kParts> FRunning;
  int FMain = kParts;
  std::string_view FLastStage;
  // No real percent is -1, so the first report always passes the check for repeats.
  int32_t FLastPercent = -1;
};

// Runs one part with its progress.
template <typename F>
void RunPart(TProgressHub& hub, TPart part, bool mainLine, F&& body) {
  // Cancelling is checked before the part is marked as running. If the body throws, Finish is
  // skipped and the part does not count as complete.
  hub.CheckCancel();
  hub.Start(part, mainLine);
  body();
  hub.Finish(part);
}

void CheckOptions(const TSampleOptions& options) {
  if (options.Firms < kMinFirms || options.Firms > kMaxFirms)
    throw std::runtime_error("the number of firms must be from " + std::to_string(kMinFirms) +
                             " to " + std::to_string(kMaxFirms));
  // The first test also turns away zero and negative numbers. For example, 16 is accepted and 12
  // is not, as 12 % 8 is 4.
  if (options.MapBlocks < 8 || options.MapBlocks % 8 != 0 || options.MapBlocks > 256)
    throw std::runtime_error("the map blocks must be a multiple of 8 from 8 to 256");
}

void MakeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw std::runtime_error(folder.string() + ": " + error.message());
}

// Used by both entry points, so the same seed and number of firms lead to the same request to
// MakeCity.
TCity MakeSampleCity(const TSampleOptions& options) {
  return MakeCity({options.Seed, AddressesFor(options.Firms)});
}

// The folder a run works in; removed with everything in it unless released.
class TWorkFolder {
 public:
  explicit TWorkFolder(fs::path path) : FPath(std::move(path)) {
    // Clears what an earlier process with the same ID may have left under this name.
    Remove();
    MakeFolder(FPath);
  }
  ~TWorkFolder() { Remove(); }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  void Remove() {
    // The error is ignored because this also runs in the destructor, where an exception would end
    // the program.
    std::error_code error;
    fs::remove_all(FPath, error);
  }
  fs::path FPath;
};

// The engine's temporary container for the run, when the caller has none.
class TTempContainer {
 public:
  TTempContainer() {
    if (!orb::TempContainer()) {
      orb::OpenTempContainer("");
      FOpened = true;
    }
  }
  ~TTempContainer() {
    // Closes only a container opened here; one that the caller had open stays open.
    if (FOpened) orb::CloseTempContainer();
  }
  TTempContainer(const TTempContainer&) = delete;
  TTempContainer& operator=(const TTempContainer&) = delete;

 private:
  bool FOpened = false;
};

void Build(TProgressHub& hub, TPart part, source::TSchemaKind kind, const fs::path& source,
           const fs::path& outBase) {
  RunPart(hub, part, true, [&] {
    source::TBuildRequest request;
    request.Kind = kind;
    request.Source = source;
    request.OutBase = outBase.string();
    // Passes the build's percent on as a fraction, 50 becoming 0.5. The returned value tells the
    // build whether to stop, which it does by throwing TBuildCancelled.
    request.Progress = [&hub, part](std::string_view, int32_t percent) {
      hub.Set(part, percent / 100.0);
      return hub.Cancelled();
    };
    source::TBuildReport report;
    try {
      report = source::BuildFromSource(request);
    } catch (const source::TBuildCancelled&) {
      throw TSampleCancelled();
    }
    if (!report.Errors.Empty()) {
      std::string message = "the generated source " + source.filename().string() + " has " +
                            std::to_string(report.Errors.Count()) + " problem" +
                            (report.Errors.Count() == 1 ? "" : "s") + ": ";
      const auto& messages = report.Errors.Messages();
      // At most three messages are quoted. Five problems give a text with "has 5 problems: ", the
      // first three and "; ..." at the end.
      for (size_t i = 0; i < messages.size() && i < 3; ++i)
        message += (i ? "; " : "") + messages[i];
      if (report.Errors.Count() > 3) message += "; ...";
      throw std::runtime_error(message);
    }
  });
}

// A thread whose failure is passed on at Join; joined on every path.
class TWorker {
 public:
  explicit TWorker(std::function<void()> body)
      : FThread([this, body = std::move(body)] {
          // An exception leaving a thread's function would terminate the program, so it is stored
          // for Join.
          try {
            body();
          } catch (...) {
            FFailure = std::current_exception();
          }
        }) {}
  // Joins without passing on a stored failure, since this may run while another exception is
  // already on its way.
  ~TWorker() {
    if (FThread.joinable()) FThread.join();
  }
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;
  void Join() {
    // The thread must have ended before FFailure is read, as it is the thread that writes it.
    if (FThread.joinable()) FThread.join();
    if (FFailure) std::rethrow_exception(FFailure);
  }

 private:
  // Must stay declared before FThread: members are initialised in this order, and the thread may
  // write here as soon as it starts.
  std::exception_ptr FFailure;
  std::thread FThread;
};

// Moves the finished entries of the work folder into outDir, replacing what
// is there; on a failure the entries already moved are put back.
void MoveIntoPlace(const fs::path& work, const fs::path& outDir,
                   const std::vector<std::string>& names) {
  struct TMove {
    fs::path Target, Old;
    bool HadOld;
  };
  std::vector<TMove> done;
  try {
    for (const std::string& name : names) {
      const fs::path target = outDir / name;
      const fs::path old = work / ("old-" + name);
      std::error_code error;
      // symlink_status looks at the link itself, so a link whose target is gone still counts as an
      // existing entry and is set aside.
      const bool hadOld = fs::symlink_status(target, error).type() != fs::file_type::not_found;
      if (hadOld) fs::rename(target, old);
      try {
        fs::rename(work / name, target);
      } catch (...) {
        // The current entry is not in done yet, so its old version has to be put back here.
        if (hadOld) fs::rename(old, target);
        throw;
      }
      done.push_back({target, old, hadOld});
    }
  } catch (const fs::filesystem_error& e) {
    // Undoes in reverse order. If readme.doc fails, DATA is restored first and then source. Errors
    // are ignored here, so that one entry does not keep the next from being restored.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      std::error_code error;
      fs::remove_all(it->Target, error);
      if (it->HadOld) fs::rename(it->Old, it->Target, error);
    }
    throw std::runtime_error(std::string("cannot move the sample into place: ") + e.what());
  }
}

}  // namespace

void WriteSampleSource(const fs::path& sourceDir, const TSampleOptions& options) {
  CheckOptions(options);
  MakeFolder(sourceDir);
  const TCity city = MakeSampleCity(options);
  WriteBooks(city, {options.Seed, options.Firms}, sourceDir);
  WriteReferenceSource(city, options.Seed, sourceDir / "info");
}

void GenerateSample(const fs::path& outDir, const TSampleOptions& options) {
  CheckOptions(options);
  if (outDir.empty()) throw std::runtime_error("no output folder given");
  MakeFolder(outDir);
  TProgressHub hub(options);
  // Lies inside outDir so that the final renames stay within one file system. The process ID keeps
  // simultaneous runs apart. Declared before the workers, it is removed only after they have been
  // joined.
  TWorkFolder work(outDir / (".zor-sample-" + std::to_string(::getpid())));
  const fs::path source = work.Path() / "source";
  const fs::path data = work.Path() / "DATA";
  MakeFolder(source);
  MakeFolder(data);

  TCity city;
  RunPart(hub, kCity, true, [&] { city = MakeSampleCity(options); });

  // The maps and photographs need only the city.
  TWorker pictures([&] {
    RunPart(hub, kMaps, false, [&] {
      TMapOptions maps;
      maps.Blocks = options.MapBlocks;
      // This callback returns nothing, so a cancel during the maps takes effect when the worker
      // starts its next part.
      maps.Progress = [&hub](int32_t percent) { hub.Set(kMaps, percent / 100.0); };
      DrawMaps(city, maps, data);
    });
    RunPart(hub, kPhotos, false, [&] { DrawPhotos(city, options.Seed, data / "Foto"); });
  });

  TBooksResult books;
  RunPart(hub, kBookSources, true, [&] {
    books = WriteBooks(city, {options.Seed, options.Firms}, source);
  });
  // Starts only after WriteBooks has filled books, whose adverts it reads. From here on books must
  // not be changed.
  TWorker adverts([&] {
    RunPart(hub, kAdverts, false, [&] {
      DrawAdverts(books.Adverts, data / "ADVERT");
      WriteHelpDoc(work.Path() / "readme.doc");
    });
  });
  RunPart(hub, kReferenceSource, true,
          [&] { WriteReferenceSource(city, options.Seed, source / "info"); });

  {
    // The container lives for the four builds only and is closed at the end of this block, before
    // the wait for the drawings.
    TTempContainer temp;
    constexpr TPart kBookParts[] = {kBuild0, kBuild1, kBuild2};
    for (int book = 0; book < 3; ++book) {
      const std::string name = "zor" + std::to_string(book);
      Build(hub, kBookParts[book], source::TSchemaKind::kBook, source / name, data / name);
    }
    Build(hub, kBuildInfo, source::TSchemaKind::kReference, source / "info", data / "info");
  }
  hub.MainLineDone();
  pictures.Join();
  adverts.Join();
  // The last chance to cancel; once the move has begun it runs to its end or is undone.
  hub.CheckCancel();

  MoveIntoPlace(work.Path(), outDir, {"source", "DATA", "readme.doc"});
  hub.Done();
}

}  // namespace zor::sample
