#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cp1251.h"

// The file holds UTF-8 lines: "[Software\Vantor\ZOR]" opens the section of
// that key, "Name=value" is a value of the section above it, lines starting
// with ';' or '#' are comments. Values before the first section belong to the
// root. Key and value names match case-insensitively, as in the registry; the
// first match counts. In values '\' escapes a backslash (\\), line breaks
// (\n, \r), tabs (\t), other control characters and blanks at either end
// (\xHH); any other backslash is kept as written.
// Writes keep every other line as it is and replace the file in one step.

namespace zor {

namespace {

// A settings file is a few lines; anything far larger is not ours to parse.
constexpr qint64 kMaxFileSize = 1 << 20;

std::mutex g_settings_mutex;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool HasControl(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The key path without leading and trailing backslashes; nullopt when a
// section header cannot hold it (empty inner part, brackets, control
// characters, blanks at the edge of a part).
std::optional<std::string> NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty()) return std::string();
  if (HasControl(key) || key.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(key.find('\\', start), key.size());
    const std::string_view part = key.substr(start, end - start);
    if (part.empty() || Trim(part) != part) return std::nullopt;
    if (end == key.size()) break;
    start = end + 1;
  }
  return std::string(key);
}

// A value name a "name=value" line can hold.
bool ValidName(std::string_view name) {
  if (HasControl(name) || name.find('=') != std::string_view::npos) return false;
  if (Trim(name) != name) return false;
  return name.empty() || (name.front() != '[' && name.front() != ';' && name.front() != '#');
}

// Names compare as the registry does: without regard to case.
std::string FoldName(std::string_view utf8) {
  return LowerCp1251(Utf8ToCp1251(utf8));
}

std::string EscapeValue(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const bool edge_blank = c == ' ' && (i == 0 || i + 1 == utf8.size());
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || edge_blank) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Unknown escapes keep their backslash, so hand-written paths read as typed.
std::string UnescapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out += '\\';
      ++i;
    } else if (next == 'n') {
      out += '\n';
      ++i;
    } else if (next == 'r') {
      out += '\r';
      ++i;
    } else if (next == 't') {
      out += '\t';
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 &&
               HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

// The lines of the settings file (UTF-8, without line ends).
struct TSettingsText {
  std::vector<std::string> Lines;

  // The folded section name of a header line.
  static std::optional<std::string> Section(std::string_view line) {
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return FoldName(Trim(line.substr(1, line.size() - 2)));
  }

  // The name and the raw value text of an entry line.
  static bool Entry(std::string_view line, std::string_view& name, std::string_view& value) {
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[')
      return false;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    name = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
  }

  // Lines [first, last) of the section of the folded key; false when absent.
  bool FindSection(const std::string& folded_key, size_t& first, size_t& last) const {
    size_t i = 0;
    if (!folded_key.empty()) {
      while (i < Lines.size() && Section(Lines[i]) != folded_key) ++i;
      if (i == Lines.size()) return false;
      ++i;
    }
    first = i;
    while (i < Lines.size() && !Section(Lines[i])) ++i;
    last = i;
    return true;
  }

  // The line of the value named `folded_name` in [first, last), or last.
  size_t FindEntry(const std::string& folded_name, size_t first, size_t last) const {
    for (size_t i = first; i < last; ++i) {
      std::string_view name, value;
      if (Entry(Lines[i], name, value) && FoldName(name) == folded_name) return i;
    }
    return last;
  }

  // Appends the header of a new section; returns the line after it.
  size_t AddSection(const std::string& key_utf8) {
    if (!Lines.empty() && !Trim(Lines.back()).empty()) Lines.emplace_back();
    Lines.push_back("[" + key_utf8 + "]");
    return Lines.size();
  }

  void SetEntry(const std::string& folded_key, const std::string& key_utf8,
                const std::string& name_utf8, const std::string& value_utf8) {
    size_t first, last;
    if (!FindSection(folded_key, first, last)) first = last = AddSection(key_utf8);
    const size_t at = FindEntry(FoldName(name_utf8), first, last);
    if (at < last) {
      std::string_view name, value;
      Entry(Lines[at], name, value);
      Lines[at] = std::string(name) + "=" + EscapeValue(value_utf8);
      return;
    }
    // After the last non-blank line of the section, before the gap to the next.
    size_t insert = last;
    while (insert > first && Trim(Lines[insert - 1]).empty()) --insert;
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(insert),
                 name_utf8 + "=" + EscapeValue(value_utf8));
  }

  QByteArray Bytes() const {
    QByteArray out;
    for (const auto& line : Lines) {
      out.append(line.data(), static_cast<qsizetype>(line.size()));
      out.append('\n');
    }
    return out;
  }
};

QString FileName(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// Reads the file; a missing file is empty text. False when it exists but
// cannot be read or is not a plain file of reasonable size.
bool Load(const QString& path, TSettingsText& text) {
  text.Lines.clear();
  const QFileInfo info(path);
  if (!info.exists()) return true;
  if (!info.isFile() || info.size() > kMaxFileSize) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.read(kMaxFileSize + 1);
  if (data.size() > kMaxFileSize || file.error() != QFileDevice::NoError) return false;
  std::string_view rest(data.constData(), static_cast<size_t>(data.size()));
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.Lines.emplace_back(line);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
}

// Replaces the file in one step: on any failure the old file stays as it was.
// Unbuffered, so a short write (a full disk, a size limit) shows in write()'s
// count; a buffered one can fail at commit time unnoticed and replace the
// file with a cut-off copy.
bool Save(const QString& path, const TSettingsText& text) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const QByteArray bytes = text.Bytes();
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

std::string EnvVar(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string SettingsFilePath() {
  std::string path = EnvVar("ZOR_SETTINGS_FILE");
  if (!path.empty()) return path;
  std::string base = EnvVar("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {  // relative values are to be ignored
    std::string home = EnvVar("HOME");
    if (home.empty()) {
      const passwd* user = getpwuid(getuid());
      if (user && user->pw_dir) home = user->pw_dir;
    }
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/zor/zor.conf";
}

void RegistryString(const std::string& key, const std::string& name, const std::string& value,
                    std::string& result, int root, int mode) {
  result.clear();
  if (root != rkCurrentUser || (mode != rmRead && mode != rmReadCreate && mode != rmWrite)) return;
  const std::optional<std::string> normalized = NormalizeKey(key);
  if (!normalized || !ValidName(name)) return;
  const std::string path = SettingsFilePath();
  if (path.empty()) return;
  const QString file_name = FileName(path);
  const std::string key_utf8 = Cp1251ToUtf8(*normalized);
  const std::string name_utf8 = Cp1251ToUtf8(name);
  const std::string folded_key = FoldName(key_utf8);

  std::lock_guard lock(g_settings_mutex);
  TSettingsText text;
  if (!Load(file_name, text)) return;
  if (mode == rmWrite) {
    text.SetEntry(folded_key, key_utf8, name_utf8, Cp1251ToUtf8(value));
    if (Save(file_name, text)) result = "Ok";
    return;
  }
  size_t first, last;
  if (!text.FindSection(folded_key, first, last)) {
    if (mode == rmReadCreate) {
      text.AddSection(key_utf8);
      Save(file_name, text);  // the new key has no values: nothing to read either way
    }
    return;
  }
  const size_t at = text.FindEntry(FoldName(name_utf8), first, last);
  std::string_view found_name, found_value;
  if (at < last && TSettingsText::Entry(text.Lines[at], found_name, found_value))
    result = Utf8ToCp1251(UnescapeValue(found_value));
}

}  // namespace zor
