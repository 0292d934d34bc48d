/*
 * Resolves a path by walking its components from left to right and looking up in the directory
 * those that do not exist as spelled. A path that exists as given returns at once, without reading
 * any directory. Each repaired component becomes part of the folder in which the next one is
 * sought.
 */
#include "engine/storage/path_case.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace orb {

namespace {

// lstat does not follow a final symbolic link, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    // Testing for the terminator first keeps the loop from reading past the end of a shorter b.
    if (b[i] == '\0' || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return b[i] == '\0';
}

// The entry of `folder` matching `name` without case, or empty.
std::string MatchInFolder(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                          &::closedir);
  if (!dir) return {};
  std::string best;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!EqualNoCase(name, entry->d_name)) continue;
    // readdir gives entries in no fixed order, so keeping the smallest name makes the result
    // repeatable.
    if (best.empty() || std::string(entry->d_name) < best) best = entry->d_name;
  }
  return best;
}

}  // namespace

std::string FindNoCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  // Walk the components, keeping what exists and repairing what does not.
  std::string resolved;
  size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  // A trailing slash leaves pos equal to the size; that last round sees an empty part and skips
  // it.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    const std::string part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == "." || part == "..") {
      if (!part.empty()) resolved += part + "/";
      continue;
    }
    const std::string folder = resolved;
    std::string candidate = folder + part;
    if (!Exists(candidate)) {
      const std::string match = MatchInFolder(folder, part);
      if (match.empty()) return path;
      candidate = folder + match;
    }
    resolved = candidate;
    // Adds a slash just where the input had one, so "data/" can become "DATA/" but "data" gains
    // none.
    if (next < path.size()) resolved += "/";
  }
  return resolved;
}

}  // namespace orb
