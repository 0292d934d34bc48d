/*
 * Builds printf-style messages and throws them as EOrbError; the two variadic functions share one
 * formatter that measures the text before writing it.
 */
#include "engine/storage/orb_error.h"

#include <cstdarg>
#include <cstdio>

namespace orb {

namespace {

std::string VFormat(const char* format, va_list args) {
  va_list probe;
  // Measuring uses up an argument list, so it runs on a copy and args stays fresh for the write
  // below.
  va_copy(probe, args);
  int n = std::vsnprintf(nullptr, 0, format, probe);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(probe);
  // An encoding error yields the raw format text as the message.
  if (n < 0) return format;
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void OrbError(const std::string& text) {
  throw EOrbError(text);
}

void OrbErrorFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  throw EOrbError(text);
}

std::string StrFmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormat(format, args);
  va_end(args);
  return text;
}

}  // namespace orb
