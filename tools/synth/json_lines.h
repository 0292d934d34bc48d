// A buffered writer of JSON Lines records: one object per line, written
// straight into a file without building a document first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor::synth {

class TJsonLines {
 public:
  // Creates or truncates the file; throws std::runtime_error naming it.
  explicit TJsonLines(const std::filesystem::path& path);
  ~TJsonLines();
  TJsonLines(const TJsonLines&) = delete;
  TJsonLines& operator=(const TJsonLines&) = delete;

  // A record: {"_nRec":n, ...}.
  void BeginRecord(int64_t nRec);
  void EndRecord();

  // Named members of the open object; Int and Str leave out 0 and "".
  void Int(std::string_view name, int64_t value);
  void Str(std::string_view name, std::string_view utf8);
  void Real(std::string_view name, double value);
  void Bool(std::string_view name, bool value);
  // An array member; elements are values (Value) or objects (BeginObject).
  void BeginArray(std::string_view name);
  void EndArray();
  void Value(int64_t value);
  void BeginObject();
  // A named object member.
  void BeginObject(std::string_view name);
  void EndObject();

  // Flushes and closes; throws when a write failed.
  void Close();

 private:
  void Separator();
  void Key(std::string_view name);
  void Quoted(std::string_view utf8);
  void Number(int64_t value);
  void Flush();

  std::filesystem::path FPath;
  std::FILE* FFile = nullptr;
  std::string FBuffer;
  std::vector<bool> FFirst;  // per open object or array: nothing written yet
};

}  // namespace zor::synth
