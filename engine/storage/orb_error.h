// The single exception type of the engine and the functions that raise it.
#pragma once

#include <stdexcept>
#include <string>

namespace orb {

// Every engine and schema error is raised as this type; the message is the
// engine's own text (code page 1251 bytes).
class EOrbError : public std::runtime_error {
 public:
  explicit EOrbError(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void OrbError(const std::string& text);
[[noreturn]] void OrbErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a std::string.
std::string StrFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orb
