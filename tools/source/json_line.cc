#include "tools/source/json_line.h"

#include <utility>

namespace zor::source {

namespace {

using nlohmann::json;

// Builds the value like the library's own parser, but notes keys given twice.
// Containers are filled one at a time, so the pointers on the stack stay
// valid while their children are open.
class TDomBuilder {
 public:
  explicit TDomBuilder(TParsedLine& out) : FOut(out) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return Put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return Put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return Put(value) != nullptr;
  }
  bool string(json::string_t& value) { return Put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return Put(json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() {
    FStack.pop_back();
    return true;
  }
  bool end_array() {
    FStack.pop_back();
    return true;
  }
  bool key(json::string_t& name) {
    TFrame& frame = FStack.back();
    auto& object = frame.Node->get_ref<json::object_t&>();
    auto [it, fresh] = object.try_emplace(name);
    if (!fresh) {
      FOut.Duplicates.push_back(Path(name));
      it->second = nullptr;
    }
    frame.Key = &it->first;
    FNext = &it->second;
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    FOut.Error = Reworded(error.what());
    return false;
  }

 private:
  struct TFrame {
    json* Node;
    const std::string* Key = nullptr;  // the member being read (objects)
    size_t Elements = 0;               // elements so far (arrays)
  };

  json* Put(json&& value) {
    if (FStack.empty()) {
      FOut.Value = std::move(value);
      return &FOut.Value;
    }
    TFrame& frame = FStack.back();
    if (frame.Node->is_array()) {
      auto& array = frame.Node->get_ref<json::array_t&>();
      array.push_back(std::move(value));
      ++frame.Elements;
      return &array.back();
    }
    *FNext = std::move(value);
    return FNext;
  }
  bool Open(json&& value) {
    FStack.push_back(TFrame{Put(std::move(value))});
    return true;
  }
  // "PhFax[2].number" for the key `name` of the innermost object.
  std::string Path(const std::string& name) const {
    std::string path;
    for (size_t i = 1; i < FStack.size(); ++i) {
      const TFrame& parent = FStack[i - 1];
      if (parent.Node->is_array()) {
        path += "[" + std::to_string(parent.Elements) + "]";
      } else {
        if (!path.empty()) path += '.';
        path += *parent.Key;
      }
    }
    if (!path.empty()) path += '.';
    return path + name;
  }
  // The library's text without its exception tag, and the column without
  // the line, which is always 1 here: "at column 12: syntax error ...".
  static std::string Reworded(std::string text) {
    if (text.rfind("[json.exception.", 0) == 0) {
      const size_t end = text.find("] ");
      if (end != std::string::npos) text.erase(0, end + 2);
    }
    const std::string position = "parse error at line 1, column ";
    if (text.rfind(position, 0) == 0) text.replace(0, position.size(), "at column ");
    return text;
  }

  TParsedLine& FOut;
  std::vector<TFrame> FStack;
  json* FNext = nullptr;
};

}  // namespace

bool ParseJsonLine(std::string_view text, TParsedLine& out) {
  out.Value = nullptr;
  out.Duplicates.clear();
  out.Error.clear();
  TDomBuilder builder(out);
  if (json::sax_parse(text.begin(), text.end(), &builder)) return true;
  if (out.Error.empty()) out.Error = "not a JSON value";
  out.Value = nullptr;
  return false;
}

}  // namespace zor::source
