// A file in the Windows ini format: "[section]" lines and "name=value" lines,
// code page 1251 bytes, CR LF line ends. Section and value names compare
// case-insensitively. Reading tolerates anything: LF-only line ends (lines
// split at LF; a CR before it belongs to the line end), binary bytes, lines
// without "=", and lines longer than kMaxLineLength (skipped, never held in
// memory). Each write re-reads the file, applies one change and replaces the
// file in one step (see TAtomicFile), so a crash never leaves a half-written
// file and changes other writers made in the meantime are kept; lines the
// reader does not understand are copied unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zor::app {

class TIniFile {
 public:
  // Longest line (without its line end) that is read; longer lines are skipped
  // by the reader and copied byte for byte by the writer.
  static constexpr size_t kMaxLineLength = 64 * 1024;

  // Binds to path (a native file name) and reads it; a missing file reads as
  // empty. Throws std::system_error when an existing file cannot be read or
  // is not a regular file.
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return FPath; }

  // Drops the cached contents and reads the file again (a missing file reads
  // as empty). Throws std::system_error on read errors; the cache is then
  // left as it was.
  void Reload();

  // The value of the first line of the name in the section (all sections of
  // the same name count as one, in file order); fallback when absent.
  std::string ReadString(std::string_view section, std::string_view name,
                         std::string_view fallback = {}) const;
  bool ValueExists(std::string_view section, std::string_view name) const;
  // The value names of the section, each once, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The name -> value pairs of the section, first occurrence of each name.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  // Sets name=value in the section: the first line of the name is replaced and
  // later duplicates removed; a new name goes after the last line of the
  // section's first occurrence (the section is appended when missing). Names
  // and values are one line: a name with "=", a leading "[" or ";", or
  // either holding CR, LF or NUL, and lines above kMaxLineLength, are refused
  // with std::invalid_argument. File errors throw std::system_error; the old
  // file is then unchanged.
  void WriteString(std::string_view section, std::string_view name, std::string_view value);
  // Removes every line of the name in the section (nothing else changes).
  void DeleteKey(std::string_view section, std::string_view name);

 private:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;  // first occurrences
    std::unordered_map<std::string, size_t> Index;            // folded name -> slot
  };
  struct TSections {
    std::vector<TSection> List;
    std::unordered_map<std::string, size_t> Index;  // folded name -> slot
  };

  // Adds one line of a file to sections; current is the slot of the section
  // the line is in (npos before the first header).
  static void AddLine(TSections& sections, size_t& current, std::string_view line);
  // Writes the file with one change (value null: delete every line of name).
  void Update(std::string_view section, std::string_view name, const std::string* value);
  const TSection* FindSection(std::string_view section) const;

  std::string FPath;
  TSections FSections;
};

}  // namespace zor::app
