/*
 * Builds JSON text in memory and hands it to the file in blocks of about a megabyte, so most calls
 * are plain string appends. BeginRecord opens a line, the member calls add to it, and EndRecord
 * ends it and may flush. The FFirst stack holds one flag for each open object or array and decides
 * where a comma goes. Callers must pair begin and end calls and finish with Close.
 */
#include "tools/synth/json_lines.h"

#include <charconv>
#include <stdexcept>

namespace zor::synth {

namespace {
constexpr size_t kFlushAt = 1 << 20;
}

TJsonLines::TJsonLines(const std::filesystem::path& path) : FPath(path) {
  FFile = std::fopen(path.c_str(), "wb");
  if (FFile == nullptr) throw std::runtime_error("cannot create " + path.string());
  // The spare 64 KiB takes the record that crosses the threshold, as the size is checked only in
  // EndRecord.
  FBuffer.reserve(kFlushAt + 64 * 1024);
}

TJsonLines::~TJsonLines() {
  // Text still in FBuffer is dropped here, so without Close the end of the file is missing.
  if (FFile != nullptr) std::fclose(FFile);
}

void TJsonLines::BeginRecord(int64_t nRec) {
  FFirst.clear();
  FBuffer += "{\"_nRec\":";
  Number(nRec);
  // False from the start: _nRec is already written, so the next member needs a comma.
  FFirst.push_back(false);
}

void TJsonLines::EndRecord() {
  FBuffer += "}\n";
  FFirst.clear();
  if (FBuffer.size() >= kFlushAt) Flush();
}

void TJsonLines::Separator() {
  if (FFirst.empty()) return;
  if (FFirst.back())
    FFirst.back() = false;
  else
    FBuffer += ',';
}

void TJsonLines::Key(std::string_view name) {
  // The name goes out unescaped, so it must hold no quote, backslash or control character.
  Separator();
  FBuffer += '"';
  FBuffer += name;
  FBuffer += "\":";
}

void TJsonLines::Number(int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  FBuffer.append(text, result.ptr);
}

void TJsonLines::Quoted(std::string_view utf8) {
  FBuffer += '"';
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      FBuffer += '\\';
      FBuffer += c;
    } else if (b < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      FBuffer += "\\u00";
      FBuffer += kHex[b >> 4];
      FBuffer += kHex[b & 15];
    } else {
      FBuffer += c;
    }
  }
  FBuffer += '"';
}

void TJsonLines::Int(std::string_view name, int64_t value) {
  if (value == 0) return;
  Key(name);
  Number(value);
}

void TJsonLines::Str(std::string_view name, std::string_view utf8) {
  if (utf8.empty()) return;
  Key(name);
  Quoted(utf8);
}

void TJsonLines::Real(std::string_view name, double value) {
  Key(name);
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  FBuffer.append(text, result.ptr);
  // Keep reals recognisable as such ("1.0", not "1").
  if (std::string_view(text, result.ptr).find_first_of(".e") == std::string_view::npos)
    FBuffer += ".0";
}

void TJsonLines::Bool(std::string_view name, bool value) {
  Key(name);
  FBuffer += value ? "true" : "false";
}

void TJsonLines::BeginArray(std::string_view name) {
  Key(name);
  FBuffer += '[';
  FFirst.push_back(true);
}

void TJsonLines::EndArray() {
  FBuffer += ']';
  FFirst.pop_back();
}

void TJsonLines::Value(int64_t value) {
  Separator();
  Number(value);
}

void TJsonLines::BeginObject() {
  Separator();
  FBuffer += '{';
  FFirst.push_back(true);
}

void TJsonLines::BeginObject(std::string_view name) {
  Key(name);
  FBuffer += '{';
  FFirst.push_back(true);
}

void TJsonLines::EndObject() {
  FBuffer += '}';
  FFirst.pop_back();
}

void TJsonLines::Flush() {
  if (FBuffer.empty()) return;
  if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) != FBuffer.size())
    throw std::runtime_error("cannot write " + FPath.string());
  FBuffer.clear();
}

void TJsonLines::Close() {
  if (FFile == nullptr) return;
  Flush();
  const int closed = std::fclose(FFile);
  // Cleared before the throw, so the destructor cannot close the same handle twice.
  FFile = nullptr;
  if (closed != 0) throw std::runtime_error("cannot write " + FPath.string());
}

}  // namespace zor::synth
