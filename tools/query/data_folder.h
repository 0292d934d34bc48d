// Where zor-query finds its data: the folder given with --data, else DATA
// beside the program, else DATA in the current folder; names inside it are
// matched without regard to letter case (media copied from other systems
// keep any case).
#pragma once

#include <cstdint>
#include <string>

namespace zor::query_cli {

// The folder of the running program, ending in '/'; "" when unknown.
std::string ExecutableDir();

// The data folder, ending in '/'. Throws TUsageError when the --data folder
// (`option`, when not empty) or both default folders do not exist.
std::string LocateDataFolder(const std::string& option, const std::string& exeDir);

// The base path (without extension) of book zor<book> in dataDir, spelled as
// the .db1 file on disk is. Throws TUsageError when that file is missing.
std::string BookBase(const std::string& dataDir, int32_t book);

}  // namespace zor::query_cli
