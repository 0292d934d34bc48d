/*
 * Finds the data folder and the base path of a book in it, and throws TUsageError when either does
 * not exist. The program's folder goes from ExecutableDir into LocateDataFolder, whose result is
 * the dataDir of BookBase. Folders are returned with a trailing '/', so that names can be appended
 * directly.
 */
#include "tools/query/data_folder.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "engine/storage/path_case.h"
#include "tools/query/query_options.h"

namespace zor::query_cli {

namespace {

namespace fs = std::filesystem;

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string ExecutableDir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, "" makes LocateDataFolder skip the folder beside the program.
  if (error || exe.empty()) return "";
  return WithSlash(exe.parent_path().string());
}

std::string LocateDataFolder(const std::string& option, const std::string& exeDir) {
  if (!option.empty()) {
    // A wrong --data folder is an error at once; the default folders are not tried instead.
    if (!IsFolder(option)) throw TUsageError("--data: " + option + " is not a folder");
    return WithSlash(option);
  }
  if (!exeDir.empty()) {
    const std::string beside = orb::FindNoCase(WithSlash(exeDir) + "DATA");
    if (IsFolder(beside)) return WithSlash(beside);
  }
  const std::string here = orb::FindNoCase("DATA");
  if (IsFolder(here)) return WithSlash(here);
  throw TUsageError("no data folder: neither " + WithSlash(exeDir) +
                    "DATA nor ./DATA exists (give --data DIR)");
}

std::string BookBase(const std::string& dataDir, int32_t book) {
  const std::string name = "zor" + std::to_string(book) + ".db1";
  const std::string found = orb::FindNoCase(dataDir + name);
  std::error_code error;
  if (!fs::is_regular_file(found, error))
    throw TUsageError("book " + std::to_string(book) + " is missing: there is no " + dataDir +
                      name);
  // Drops the four characters of the extension: "DATA/ZOR1.DB1" gives "DATA/ZOR1".
  return found.substr(0, found.size() - 4);
}

}  // namespace zor::query_cli
