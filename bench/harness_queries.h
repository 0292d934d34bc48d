// The query classes written to a text file and read back, so that a fresh
// process measures the same queries without choosing them again.
#pragma once

#include <string>
#include <vector>

#include "bench/search_classes.h"

namespace zor::bench {

// One line per class. Throws std::runtime_error when the file cannot be
// written.
void SaveClasses(const std::vector<TSearchClass>& classes, const std::string& path);
// Throws std::runtime_error naming the line when the file cannot be read or
// a line is not one SaveClasses writes.
std::vector<TSearchClass> LoadClasses(const std::string& path);

}  // namespace zor::bench
