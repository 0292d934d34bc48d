/*
 * Keeps a parsed copy of an ini file in memory and answers lookups from it. Loading splits the
 * file into lines of limited length, parses each and stores the first occurrence of each name
 * under a case-folded key. A change does not edit that copy: it streams the current file into a
 * TAtomicFile, altering the affected lines, and builds a fresh cache from the lines it emits
 * through the same AddLine that loading uses. The new cache is moved in only when nothing has
 * thrown, so after an error the old one still stands.
 */
#include "app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/atomic_file.h"
#include "platform/cp1251.h"

namespace zor::app {

namespace {

// The code is a parameter, so callers can also report a condition that errno does not hold, such
// as EISDIR for a folder.
[[noreturn]] void ThrowErrno(int error, const std::string& what, const std::string& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

// Strips spaces and all control bytes, NUL included, from both ends. Without the unsigned cast,
// Cyrillic bytes such as 0xCF would be negative where char is signed and would be stripped too.
// The result points into the caller's bytes.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Each index key and each lookup has to pass through this same folding, or names differing only in
// case would not meet.
std::string Fold(std::string_view s) {
  return LowerCp1251(s);
}

// A file descriptor closed on every path.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Gives up ownership: the destructor then finds -1 and closes nothing, so the caller must close
  // the descriptor.
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// Splits a file into lines at LF with a fixed-size buffer. A line up to
// kMaxLineLength bytes is returned with its line end ("\r\n", "\n" or "" at
// the end of the file); a longer one is reported as overlong and its bytes,
// line end included, go to the raw sink as they are read.
class TLineScanner {
 public:
  using TRawSink = std::function<void(std::string_view)>;

  // The descriptor is not owned, and path is kept as a reference, so both must outlive the
  // scanner.
  TLineScanner(int fd, const std::string& path) : FFd(fd), FPath(path), FBuffer(64 * 1024) {}

  // The next line; false at the end of the file.
  bool Next(std::string& line, std::string& end, bool& overlong, const TRawSink& raw) {
    // Leaves room for CR LF after a line of full length: 65536 + 2 = 65538 bytes.
    constexpr size_t kMaxWithEnd = TIniFile::kMaxLineLength + 2;
    line.clear();
    end.clear();
    overlong = false;
    // A missing file arrives as -1 and has no lines.
    if (FFd < 0) return false;
    bool any = false;
    bool done = false;
    while (!done) {
      if (FPos == FLength && !Fill()) break;
      any = true;
      const char* begin = FBuffer.data() + FPos;
      const size_t available = FLength - FPos;
      const void* lf = std::memchr(begin, '\n', available);
      // Takes everything up to and including the LF, or all that is buffered when no LF is in
      // sight; the line then continues with the next buffer.
      const size_t take =
          lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1 : available;
      FPos += take;
      done = lf != nullptr;
      const std::string_view piece(begin, take);
      if (overlong) {
        if (raw) raw(piece);
      } else if (line.size() + piece.size() <= kMaxWithEnd) {
        line.append(piece);
      } else {
        // The part held so far goes out before the new piece, so the sink gets the bytes in file
        // order. From here on pieces bypass line, which keeps memory use bounded however long the
        // line is.
        overlong = true;
        if (raw) {
          raw(line);
          raw(piece);
        }
        line.clear();
      }
    }
    // Tells the real end of the file from a last line without a line end, which still counts as a
    // line.
    if (!any) return false;
    if (overlong) return true;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      end = "\n";
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        end = "\r\n";
      }
    }
    // Catches lines that fitted only because of the room left for CR: 65537 bytes plus a lone LF
    // make 65538 and pass the loop, but the text is one byte over the limit.
    if (line.size() > TIniFile::kMaxLineLength) {
      overlong = true;
      if (raw) {
        raw(line);
        raw(end);
      }
      line.clear();
      end.clear();
    }
    return true;
  }

 private:
  // Called only when the buffer is used up, as it overwrites it from the start. A read interrupted
  // by a signal is repeated; zero bytes mean the end.
  bool Fill() {
    while (true) {
      const ssize_t n = ::read(FFd, FBuffer.data(), FBuffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno(errno, "Cannot read", FPath);
      FPos = 0;
      FLength = static_cast<size_t>(n);
      return n > 0;
    }
  }

  int FFd;
  const std::string& FPath;
  std::vector<char> FBuffer;
  size_t FPos = 0;
  size_t FLength = 0;
};

enum class TLineKind { Blank, Section, Value, Other };

// Name and Value are views into the parsed line and are valid only while that line is unchanged.
struct TParsedLine {
  TLineKind Kind = TLineKind::Other;
  std::string_view Name;   // section or value name
  std::string_view Value;  // value text
};

// "[ company ] x" is section "company", and without "]" the rest of the line is the name. Values
// split at the first "=", so "a=b=c" gives "a" and "b=c". Comments and lines without a usable name
// stay Other.
TParsedLine ParseLine(std::string_view line) {
  TParsedLine result;
  const std::string_view text = Trim(line);
  if (text.empty()) {
    result.Kind = TLineKind::Blank;
  } else if (text.front() == '[') {
    const std::string_view inner = text.substr(1);
    result.Kind = TLineKind::Section;
    result.Name = Trim(inner.substr(0, inner.find(']')));
  } else if (text.front() != ';') {
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      result.Kind = TLineKind::Value;
      result.Name = Trim(text.substr(0, eq));
      result.Value = Trim(text.substr(eq + 1));
    }
  }
  return result;
}

// Opens path for reading; -1 when it does not exist. Only a regular file is
// read: a pipe would block the opening and a device may never end.
int OpenForReading(const std::string& path) {
  while (true) {
    // O_NONBLOCK lets the opening of a pipe return at once, so that the type can be checked on the
    // open descriptor itself. The flag is removed again for the reading.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Only a file that does not exist reads as empty; a refused permission, for one, throws.
      if (errno == ENOENT) return -1;
      ThrowErrno(errno, "Cannot open", path);
    }
    TFd file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) ThrowErrno(errno, "Cannot open", path);
    if (!S_ISREG(status.st_mode))
      ThrowErrno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, "Not a regular file:", path);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      ThrowErrno(errno, "Cannot open", path);
    return file.Release();
  }
}

bool ValidValueText(std::string_view s) {
  // The length is given because the NUL would otherwise end the literal and not be searched for.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
  Reload();
}

void TIniFile::AddLine(TSections& sections, size_t& current, std::string_view line) {
  const TParsedLine parsed = ParseLine(line);
  if (parsed.Kind == TLineKind::Section) {
    std::string folded = Fold(parsed.Name);
    const auto found = sections.Index.find(folded);
    if (found != sections.Index.end()) {
      // A repeated header leads back to the first slot, so all sections of one name are merged.
      current = found->second;
    } else {
      current = sections.List.size();
      sections.List.push_back(TSection{std::string(parsed.Name), {}, {}});
      sections.Index.emplace(std::move(folded), current);
    }
  } else if (parsed.Kind == TLineKind::Value && current != std::string::npos) {
    TSection& section = sections.List[current];
    std::string folded = Fold(parsed.Name);
    // Later duplicates are ignored, which makes the first line of a name the one that is read.
    if (section.Index.find(folded) == section.Index.end()) {
      section.Index.emplace(std::move(folded), section.Values.size());
      section.Values.emplace_back(std::string(parsed.Name), std::string(parsed.Value));
    }
  }
}

void TIniFile::Reload() {
  // Filled on the side, since reading can fail halfway through the file.
  TSections sections;
  TFd fd(OpenForReading(FPath));
  if (fd.Get() >= 0) {
    TLineScanner scanner(fd.Get(), FPath);
    size_t current = std::string::npos;
    std::string line;
    std::string end;
    bool overlong = false;
    while (scanner.Next(line, end, overlong, nullptr))
      if (!overlong) AddLine(sections, current, line);
  }
  FSections = std::move(sections);
}

// The pointer is good only until the cache is replaced by a reload or a write.
const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
  const auto found = FSections.Index.find(Fold(section));
  return found == FSections.Index.end() ? nullptr : &FSections.List[found->second];
}

// The fallback is for an absent section or name only; a line "1=" yields an empty string.
std::string TIniFile::ReadString(std::string_view section, std::string_view name,
                                 std::string_view fallback) const {
  if (const TSection* s = FindSection(section)) {
    const auto found = s->Index.find(Fold(name));
    if (found != s->Index.end()) return s->Values[found->second].second;
  }
  return std::string(fallback);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view name) const {
  const TSection* s = FindSection(section);
  return s && s->Index.count(Fold(name)) > 0;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> names;
  if (const TSection* s = FindSection(section)) {
    names.reserve(s->Values.size());
    for (const auto& value : s->Values) names.push_back(value.first);
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(
    std::string_view section) const {
  const TSection* s = FindSection(section);
  return s ? s->Values : std::vector<std::pair<std::string, std::string>>{};
}

void TIniFile::WriteString(std::string_view section, std::string_view name,
                           std::string_view value) {
  const std::string text(value);
  Update(section, name, &text);
}

void TIniFile::DeleteKey(std::string_view section, std::string_view name) {
  Update(section, name, nullptr);
}

// Copies the file in one pass and makes the change on the way. Arguments are checked before
// TAtomicFile is created, so a refused call touches no file.
void TIniFile::Update(std::string_view section, std::string_view name, const std::string* value) {
  // What a line can hold and read back unchanged.
  if (section.empty() || !ValidValueText(section) || Trim(section) != section ||
      section.find(']') != std::string_view::npos)
    throw std::invalid_argument("Invalid section name");
  if (name.empty() || !ValidValueText(name) || Trim(name) != name ||
      name.find('=') != std::string_view::npos || name.front() == '[' || name.front() == ';')
    throw std::invalid_argument("Invalid value name");
  if (value && (!ValidValueText(*value) || Trim(*value) != *value ||
                name.size() + 1 + value->size() > kMaxLineLength))
    throw std::invalid_argument("Invalid value");

  TAtomicFile out(FPath);
  TFd source(OpenForReading(out.Target()));
  bool atLineStart = true;
  TSections sections;
  size_t current = std::string::npos;
  const std::string foldedSection = Fold(section);
  const std::string foldedName = Fold(name);
  const std::string newLine = value ? std::string(name) + "=" + *value : std::string();
  // A deletion counts as written from the start, so no line is ever inserted for it.
  bool written = value == nullptr;
  // Setting a value always rewrites the file, even with an equal value; a deletion does so only
  // once a line has been dropped.
  bool changed = value != nullptr;
  bool seenTarget = false;
  // True in every occurrence of the section, because duplicates are removed from all of them,
  // whereas firstOpen marks the one place where a new name may go.
  bool inTarget = false;
  bool firstOpen = false;  // inside the first occurrence of the section
  std::string pending;     // blank lines at the end of that occurrence

  const auto put = [&](std::string_view bytes) {
    if (bytes.empty()) return;
    out.Write(bytes);
    atLineStart = bytes.back() == '\n';
  };
  const auto emit = [&](std::string_view line, std::string_view end) {
    put(line);
    put(end);
    AddLine(sections, current, line);
  };
  // The old file may end without a line end: after "y=2" a CR LF must come first, or the new text
  // would join that line.
  const auto emitNew = [&](std::string_view line) {
    if (!atLineStart) put("\r\n");
    emit(line, "\r\n");
  };
  const auto flushPending = [&] {
    put(pending);
    pending.clear();
  };

  TLineScanner scanner(source.Get(), out.Target());
  // An overlong line is content of the section, so blank lines held back go out before it and a
  // new name lands after it.
  const auto raw = [&](std::string_view bytes) {
    flushPending();
    put(bytes);
  };
  std::string line;
  std::string end;
  bool overlong = false;
  while (scanner.Next(line, end, overlong, raw)) {
    if (overlong) continue;  // copied as it was read
    const TParsedLine parsed = ParseLine(line);
    if (parsed.Kind == TLineKind::Blank) {
      // Blank lines are held back so that a new name can go before them. The size check stops a
      // long run of them from filling memory.
      if (firstOpen && pending.size() < kMaxLineLength) {
        pending += line;
        pending += end;
      } else {
        flushPending();
        emit(line, end);
      }
      continue;
    }
    if (parsed.Kind == TLineKind::Section) {
      if (firstOpen) {
        // The first occurrence ends without the name, so the new line goes in here, ahead of the
        // held blank lines. If a later occurrence has the name, that line is dropped below.
        if (!written) emitNew(newLine);
        written = true;
        flushPending();
        firstOpen = false;
      }
      inTarget = Fold(parsed.Name) == foldedSection;
      if (inTarget && !seenTarget) seenTarget = firstOpen = true;
      emit(line, end);
      continue;
    }
    if (parsed.Kind == TLineKind::Value && inTarget && Fold(parsed.Name) == foldedName) {
      changed = true;
      if (!written) {
        flushPending();
        emitNew(newLine);
        written = true;
      }
      continue;  // the old line (or a later duplicate) is dropped
    }
    flushPending();
    emit(line, end);
  }
  if (!written) {
    // Still unwritten outside the first occurrence means that the section was never met, since
    // leaving it sets written.
    if (!firstOpen) emitNew("[" + std::string(section) + "]");
    emitNew(newLine);
  }
  flushPending();
  if (!changed) {
    // Nothing to delete: the file stays untouched (and is not created).
    FSections = std::move(sections);
    return;
  }
  source.Reset();
  // If this throws, the cache below is not replaced and still matches the old file.
  out.Commit();
  FSections = std::move(sections);
}

}  // namespace zor::app
