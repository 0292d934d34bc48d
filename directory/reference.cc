#include "directory/reference.h"

#include <string>

namespace zor {

std::string NumberText(int64_t value) {
  if (value == 0) return std::string();
  // The magnitude in unsigned arithmetic, so the most negative value is safe.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (digits.size() == 7) digits.insert(3, 1, '-');
  return value < 0 ? "-" + digits : digits;
}

}  // namespace zor
