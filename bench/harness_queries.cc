/*
 * Keeps query classes in a text file, one per line, with fields separated by single blanks. Texts
 * are written as hexadecimal digits, so blanks and line ends inside them cannot break the layout;
 * numbers are written in decimal. SaveClasses and ParseLine must list the same fields in the same
 * order, and kFields must match their count. LoadClasses is strict: one bad line rejects the whole
 * file with an exception.
 */
#include "bench/harness_queries.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zor::bench {

namespace {

constexpr std::string_view kHex = "0123456789abcdef";
constexpr size_t kFields = 28;  // the label and every field of the query record
constexpr size_t kMaxFile = 1 << 20;

// Texts as hexadecimal digits ("-" for an empty one): any bytes, no blanks.
std::string Hex(const std::string& bytes) {
  // An empty text needs a mark of its own, or two blanks would meet. "-" is not a hexadecimal
  // digit, so it cannot be mistaken for data.
  if (bytes.empty()) return "-";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    // High half first: the byte 0xE5 becomes "e5".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Accepts lower case digits only, as Hex writes them; -1 for any other character.
int HexDigit(char c) {
  const size_t at = kHex.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool Unhex(std::string_view text, std::string& out) {
  out.clear();
  if (text == "-") return true;
  // Each byte takes two digits, so an odd length means a damaged field.
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

// Reads through 64 bits and checks the range before narrowing: 300 for an unsigned 8-bit field is
// refused instead of becoming 44. The value is left alone on failure.
template <typename T>
bool Number(std::string_view text, T& value) {
  int64_t n = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return false;
  value = static_cast<T>(n);
  return true;
}

// The fields of a line, in the order SaveClasses writes them.
class TFields {
 public:
  explicit TFields(std::vector<std::string_view> fields) : F(std::move(fields)) {}
  bool Text(std::string& out) { return At < F.size() && Unhex(F[At++], out); }
  template <typename T>
  bool Int(T& out) {
    return At < F.size() && Number(F[At++], out);
  }

 private:
  // Views into the line being parsed, whose text must outlive this object.
  std::vector<std::string_view> F;
  size_t At = 0;
};

bool ParseLine(std::string_view line, TSearchClass& c) {
  std::vector<std::string_view> fields;
  size_t begin = 0;
  // Stops after one field too many, which is enough to refuse a long line. A blank at the line end
  // yields an empty last field, and no reader accepts that.
  while (begin <= line.size() && fields.size() <= kFields) {
    size_t end = line.find(' ', begin);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(begin, end - begin));
    begin = end + 1;
  }
  if (fields.size() != kFields) return false;
  TFields f(std::move(fields));
  TQueryRec& q = c.Query;
  // && runs from left to right and stops at the first bad field, so the order here is the file's
  // order. On failure the record is left partly filled.
  return f.Text(c.Name) && f.Int(q.Kind) && f.Int(q.FirmID) && f.Int(q.RubricFilter) &&
         f.Int(q.RubricID) && f.Text(q.Name.Text) && f.Text(q.Name.IDs) && f.Text(q.Rubric.Text) &&
         f.Text(q.Rubric.IDs) && f.Int(q.NameInRubrics) && f.Text(q.DicTypeIDs) &&
         f.Text(q.DicIDs) && f.Int(q.RegionID) && f.Int(q.StreetID) && f.Text(q.Street.Text) &&
         f.Text(q.Street.IDs) && f.Text(q.House) && f.Text(q.Phone) && f.Text(q.PhoneCode) &&
         f.Text(q.PostCode) && f.Int(q.NeedMail) && f.Int(q.NeedWeb) && f.Int(q.NeedFax) &&
         f.Int(q.MapID) && f.Int(q.MapUnit) && f.Int(q.CenterX) && f.Int(q.CenterY) &&
         f.Int(q.Radius);
}

}  // namespace

void SaveClasses(const std::vector<TSearchClass>& classes, const std::string& path) {
  std::ostringstream out;
  for (const TSearchClass& c : classes) {
    const TQueryRec& q = c.Query;
    // int{} makes a character-sized field print as a number, not as a raw character.
    out << Hex(c.Name) << ' ' << int{q.Kind} << ' ' << q.FirmID << ' ' << q.RubricFilter << ' '
        << q.RubricID << ' ' << Hex(q.Name.Text) << ' ' << Hex(q.Name.IDs) << ' '
        << Hex(q.Rubric.Text) << ' ' << Hex(q.Rubric.IDs) << ' ' << int{q.NameInRubrics} << ' '
        << Hex(q.DicTypeIDs) << ' ' << Hex(q.DicIDs) << ' ' << int{q.RegionID} << ' ' << q.StreetID
        << ' ' << Hex(q.Street.Text) << ' ' << Hex(q.Street.IDs) << ' ' << Hex(q.House) << ' '
        << Hex(q.Phone) << ' ' << Hex(q.PhoneCode) << ' ' << Hex(q.PostCode) << ' '
        << int{q.NeedMail} << ' ' << int{q.NeedWeb} << ' ' << int{q.NeedFax} << ' ' << int{q.MapID}
        << ' ' << int{q.MapUnit} << ' ' << q.CenterX << ' ' << q.CenterY << ' ' << q.Radius << '\n';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out.str();
  // Closing before the test brings out errors that appear only when the buffer is flushed.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<TSearchClass> LoadClasses(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string text(kMaxFile + 1, '\0');
  // One byte over the limit is requested so that a file that is too large can be told from one
  // that just fits.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) throw std::runtime_error("cannot read " + path);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kMaxFile) throw std::runtime_error(path + ": too large for query classes");
  std::vector<TSearchClass> classes;
  std::string_view rest = text;
  int64_t number = 0;
  while (!rest.empty()) {
    ++number;
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A line end after the last line adds no further line, but an empty line in between is refused
    // by ParseLine. An empty file gives no classes.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    TSearchClass c;
    if (!ParseLine(line, c))
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a query class");
    classes.push_back(std::move(c));
  }
  return classes;
}

}  // namespace zor::bench
