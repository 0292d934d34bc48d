// Randomized model test of query evaluation: random books written through the
// record builder, random queries answered by RunQuery and by a plain
// brute-force evaluation of the same rules over an in-memory copy of the data
// (words split, folded and matched directly, trees expanded by recursion).
#include <gtest/gtest.h>

// GCC 12 at -O2 reports a false -Wrestrict overlap inside std::string
// concatenation of short literals.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "directory/query.h"
#include "directory/testing/fixture.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {
namespace {

using TSet = std::set<int32_t>;

// ---------------------------------------------------------------------------
// Word rules, written out on bytes of code page 1251.

constexpr uint8_t Byte(std::string_view one) {
  // Takes the first byte of the text, so the text must not be empty. The _cp literals hold one
  // byte for a Cyrillic letter, which lets the constants below be compared with single bytes of a
  // record or a query.
  return static_cast<uint8_t>(one[0]);
}
// In code page 1251 the letters А to Я run without a gap from 0xC0 to 0xDF and а to я from 0xE0 to
// 0xFF, so ranges can be tested by their ends. Ё and ё lie outside both runs and need constants
// and branches of their own.
constexpr uint8_t kCapitalA = Byte(u8"А"_cp);
constexpr uint8_t kCapitalYa = Byte(u8"Я"_cp);
constexpr uint8_t kSmallA = Byte(u8"а"_cp);
constexpr uint8_t kSmallIe = Byte(u8"е"_cp);
constexpr uint8_t kSmallYo = Byte(u8"ё"_cp);
constexpr uint8_t kCapitalYo = Byte(u8"Ё"_cp);
// The vowels with й and ь: the letters ParseQuery may cut from the end of an unmarked query word,
// so that "аптека" and "аптеки" both search for "аптек".
constexpr std::string_view kEndings = u8"ёаеийоуыьэюя"_cp;

// Both alphabets keep the small letter 32 above the capital, as 0xC0 + 32 = 0xE0 for А and а. Ё is
// handled apart because it is 0xA8 and ё is 0xB8, a distance of 16.
uint8_t LowerByte(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
  if (c >= kCapitalA && c <= kCapitalYa) return static_cast<uint8_t>(c + 32);
  if (c == kCapitalYo) return kSmallYo;
  return c;
}
uint8_t UpperByte(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  // No upper bound is needed: the small letters from а to я fill the byte range up to 0xFF.
  if (c >= kSmallA) return static_cast<uint8_t>(c - 32);
  if (c == kSmallYo) return kCapitalYo;
  return c;
}

// The byte a word index keeps for a text byte: letters and digits lower-cased
// with ё folded to е, the four extra characters as they are, 0 for separators.
uint8_t IndexByte(uint8_t c) {
  // These four bytes belong to words, so "A&B" and "O'Key" are indexed as one word and not as two.
  // ParseQuery accepts the same four, and the two lists must stay alike for such words to be
  // found.
  if (c == '&' || c == '@' || c == '%' || c == '\'') return c;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c >= kSmallA) return c;
  if (c == kSmallYo || c == kCapitalYo) return kSmallIe;
  if ((c >= 'A' && c <= 'Z') || (c >= kCapitalA && c <= kCapitalYa)) return LowerByte(c);
  // What is left separates words: blank, point, slash, dash, "№" and so on. The house "7/2"
  // therefore has the words "7" and "2".
  return 0;
}

// The words of an indexed text, in order.
std::vector<std::string> IndexWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char ch : text) {
    const uint8_t c = IndexByte(static_cast<uint8_t>(ch));
    if (c != 0) {
      word += static_cast<char>(c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // A text rarely ends with a separator, so the last word has to be stored here. Empty words are
  // never stored, which RandomTerm relies on when it draws a position inside a word.
  if (!word.empty()) words.push_back(word);
  return words;
}

// How a term is compared with an indexed word. TermsOf prints the numeric value, so mode 1 in a
// failure report means a prefix search.
enum TMode { mExact = 0, mPrefix = 1, mContains = 2, mEndsWith = 3 };

struct TTerm {
  TMode Mode;
  std::string Word;  // after the ending reduction
  char Sep;          // '+' blank, ',' comma, '.' end
};

// The query parser: words of the lower-cased, trimmed text; "*" and "!" mark
// the word being built, which is only closed when a word character follows a
// separator.
std::vector<TTerm> ParseQuery(std::string_view raw) {
  size_t first = 0;
  size_t last = raw.size();
  while (first < last && static_cast<uint8_t>(raw[first]) <= ' ') ++first;
  while (last > first && static_cast<uint8_t>(raw[last - 1]) <= ' ') --last;
  std::vector<TTerm> terms;
  std::string word;
  int sep = 0;   // 0 none, 1 blank, 2 comma
  int wild = 0;  // 0 plain, 1 leading star, 2 trailing, 3 both, 4 exact
  // Closes the word being built and turns the star and exclamation marks collected for it into a
  // mode. It resets the separator and the marks together with the word, since they describe that
  // word alone.
  auto flush = [&] {
    if (word.empty()) return;
    TTerm term{mPrefix, word, sep == 1 ? '+' : sep == 2 ? ',' : '.'};
    switch (wild) {
      // Only an unmarked word loses its ending, and at least four letters stay. "здоровье" loses е
      // and ь and stops at "здоров"; "кафе" has four letters and is kept whole. The rest is
      // matched as a prefix.
      case 0:
        while (term.Word.size() > 4 && kEndings.find(term.Word.back()) != std::string::npos)
          term.Word.pop_back();
        break;
      case 1:
        term.Mode = mEndsWith;
        break;
      case 3:
        term.Mode = mContains;
        break;
      case 4:
        term.Mode = mExact;
        break;
      // A trailing star (2) keeps the prefix mode set above but skips the reduction: "аптека*"
      // does not find "аптеки", while plain "аптека" does.
      default:
        break;
    }
    terms.push_back(term);
    sep = 0;
    wild = 0;
    word.clear();
  };
  for (size_t i = first; i < last; ++i) {
    // The text is lower-cased byte by byte here, and ё becomes е further down, so a term has the
    // same form as the words IndexWords produces and can be compared byte for byte.
    const uint8_t c = LowerByte(static_cast<uint8_t>(raw[i]));
    const bool wordChar = c == '%' || c == '&' || c == '\'' || c == '@' || (c >= '0' && c <= '9') ||
                          (c >= 'a' && c <= 'z') || c >= kSmallA;
    if (c == '!') {
      // The mark counts only after a word and only if no star came first. "*дом!" therefore stays
      // an "ends with" term, and in "дом!*" the star changes nothing.
      if (wild == 0 && !word.empty()) wild = 4;
    } else if (wordChar || c == kSmallYo) {
      // A separator does not close the word by itself; the next word character does. A mark after
      // the blank still belongs to the word before it: in "дом *тех" the star makes "дом" a
      // starred prefix, and "тех" is a plain term.
      if (sep > 0) flush();
      word += static_cast<char>(c == kSmallYo ? kSmallIe : c);
    } else if (c == '*') {
      // The state depends on where the star stands: before the word it gives 1, after it 2, and a
      // second star after a word that began with one gives 3, so "*тех*" means "contains".
      if (wild == 0)
        wild = word.empty() ? 1 : 2;
      else if (wild == 1 && !word.empty())
        wild = 3;
    } else if (c == ',') {
      // A comma wins over the blanks around it: in "кафе , бар" the first blank sets 1, the comma
      // 2, and the second blank leaves the 2 alone, so the terms are alternatives.
      sep = 2;
    } else if (sep != 2) {
      sep = 1;
    }
  }
  // The last word has no word character after it to close it. With no separator pending it gets
  // '.'.
  flush();
  return terms;
}

bool WordMatches(const std::string& word, const TTerm& term) {
  const std::string& w = term.Word;
  switch (term.Mode) {
    case mExact:
      return word == w;
    // When the word is shorter than the term, compare sees the shorter piece and reports a
    // difference, so no length check is needed here. The "ends with" case does need one, because
    // the subtraction of sizes would wrap.
    case mPrefix:
      return word.compare(0, w.size(), w) == 0;
    case mContains:
      return word.find(w) != std::string::npos;
    case mEndsWith:
      return word.size() >= w.size() && word.compare(word.size() - w.size(), w.size(), w) == 0;
  }
  return false;
}

// Without the word table a record's words form one document: exact and prefix
// terms can only match at its start.
bool TextMatches(const std::vector<std::string>& words, const TTerm& term, bool wholeText) {
  // For a postcode stored as "119 002" the words are "119" and "002". The query "119" matches at
  // the start, "002" does not, and "*002" does, because "ends with" and "contains" terms look at
  // each word.
  if (wholeText && (term.Mode == mExact || term.Mode == mPrefix))
    return !words.empty() && WordMatches(words.front(), term);
  for (const std::string& w : words)
    if (WordMatches(w, term)) return true;
  return false;
}

TSet Intersect(const TSet& a, const TSet& b) {
  TSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// Blanks join terms by "and", commas separate alternatives; an "and" term
// without any hit drops its alternative and ends the evaluation.
TSet WordQuery(std::string_view text, const std::function<TSet(const TTerm&)>& hitsOf) {
  // The query is cut to 255 bytes before parsing, the limit of the short strings in TQueryRec.
  // hitsOf is then asked once for each term reached and decides which table is searched.
  const std::vector<TTerm> terms = ParseQuery(text.substr(0, 255));
  TSet result;
  // The alternative being collected. It is moved into result when the next one starts, so "a b, c"
  // gives (a and b) or c: b is intersected with a, and c opens a new group.
  std::optional<TSet> group;
  bool all = false;
  for (size_t i = 0; i < terms.size(); ++i) {
    const TSet hits = hitsOf(terms[i]);
    if (all) {
      if (group) {
        // What counts is that the term itself has no hits. An intersection that becomes empty
        // although the term has hits does not end the loop, and neither does a first term without
        // hits: later alternatives are still evaluated.
        if (hits.empty()) {
          group.reset();
          // Leaves the loop with the alternatives finished before this one. In "a, b x, c" with no
          // hits for x, the answer is a alone and c is not looked at.
          break;
        }
        group = Intersect(*group, hits);
      } else {
        group = hits;
      }
    } else {
      if (group) result.insert(group->begin(), group->end());
      group = hits;
    }
    // The separator stored with a term is the one after it, so it decides how the next term is
    // joined. The last term's separator joins nothing.
    if (i + 1 < terms.size()) all = terms[i].Sep != ',';
  }
  if (group) result.insert(group->begin(), group->end());
  return result;
}

// Pieces of a comma-separated list read as decimal numbers; the positive ones.
std::vector<int32_t> IdList(const std::string& text) {
  std::vector<int32_t> ids;
  std::stringstream in(text);
  std::string piece;
  while (std::getline(in, piece, ',')) {
    // At most eight digits are accepted, so std::stoi stays within int32_t. Empty pieces, "abc"
    // and signed numbers fail the digit test, and "0" falls to the check below.
    bool digits = !piece.empty() && piece.size() < 9;
    for (const char c : piece) digits = digits && c >= '0' && c <= '9';
    if (digits && std::stoi(piece) > 0) ids.push_back(std::stoi(piece));
  }
  return ids;
}

// ---------------------------------------------------------------------------
// The model book.

struct TTreeRec {
  // False leaves a hole: the number may be listed as a child or asked for in a query, but no
  // record is written for it and Tree returns null.
  bool Present = false;
  // Streets: 0 ordinary, 1 district, 2 okrug, 3 root, 4 metro station. Rubrics: 0 rubric, 1
  // reference, 2 group, 3 root. The same number thus means different things, which is why Subtree
  // and TreeWords are told which tree they walk.
  int Type = 0;
  std::string Name;
  std::vector<int> Childs;
  // Used for streets only; WriteModel writes it for no rubric. 0 stands for no region.
  int Region = 0;
};

struct TAddressRec {
  int Street = 0;
  std::string House;
  int Map = 0;
  int X = 0, Y = 0;  // 0, 0: no point
};

// A telephone is either a Number, with an optional "^" part in Add, or, with Number 0, the text in
// Add. Code is a record number in PhCodeTown.
struct TPhoneRec {
  int Type = 1;
  int Code = 0;
  int32_t Number = 0;
  std::string Add;
};

// Parent holds the ID of the head organisation, not its record number. Name, Upname, Rubric,
// Street, Address, Postcode and Postbox are record numbers, and 0 means none.
struct TFirmRec {
  int32_t ID = 0, Parent = 0;
  int Name = 0, Upname = 0, Rubric = 0, Region = 0, Street = 0, Address = 0;
  int Postcode = 0, Postbox = 0, Info = 0;
  std::vector<TPhoneRec> Phones;
  std::vector<std::string> Urls, Mails;
};

// Every table is indexed by record number; entry 0 is unused.
struct TModelBook {
  std::vector<std::string> Names;
  std::vector<TTreeRec> Streets, Rubrics;
  std::vector<std::string> PhCodeTown, Postcodes;
  std::vector<int> BoxPostcode;
  std::vector<TAddressRec> Addresses;
  std::vector<TFirmRec> Firms;

  // The points are removed before the text is split, so "А.Б.В." is the single word "абв" and
  // "Мед.Центр" is "медцентр". Record 0 gives no words, so a firm without an Upname matches
  // nothing through it.
  std::vector<std::string> NameWords(int rec) const {
    if (rec <= 0 || rec >= static_cast<int>(Names.size())) return {};
    std::string text = Names[static_cast<size_t>(rec)];
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    return IndexWords(text);
  }
  std::string PhoneText(const TFirmRec& f) const {
    std::string text;
    // Joins the telephones of a firm by blanks. A nonzero Number hides Add; otherwise the part of
    // Add before "^" is taken, so "8800-2000^15" gives "8800-2000", and "^12" gives nothing and is
    // skipped without leaving a blank.
    for (const TPhoneRec& p : f.Phones) {
      const std::string piece =
          p.Number != 0 ? std::to_string(p.Number) : p.Add.substr(0, p.Add.find('^'));
      if (piece.empty()) continue;
      if (!text.empty()) text += ' ';
      text += piece;
    }
    return text;
  }
};

// Draws numbers straight from the generator with a remainder instead of a standard distribution,
// because the results of those differ between standard libraries while the sequence of
// std::mt19937 is fixed.
class TRandom {
 public:
  explicit TRandom(uint32_t seed) : FGen(seed) {}
  // n must be above 0, as it is the divisor. Range includes both ends and so needs low <= high;
  // Range(1, 3) calls Below(3) and adds 1.
  int Below(int n) { return static_cast<int>(FGen() % static_cast<uint32_t>(n)); }
  int Range(int low, int high) { return low + Below(high - low + 1); }
  bool Chance(int percent) { return Below(100) < percent; }
  // Returns a reference into items, which must not be empty. Some callers pass a temporary vector,
  // so they have to use the result within the same statement.
  template <typename C>
  const auto& Pick(const C& items) {
    return items[static_cast<size_t>(Below(static_cast<int>(std::size(items))))];
  }

 private:
  std::mt19937 FGen;
};

// Vocabularies with shared prefixes, endings, ё, capitals, Latin words, the
// extra word characters and points inside words.
constexpr std::string_view kNameWords[] = {
    u8"Аптека"_cp,     u8"аптеки"_cp,   u8"Аптечный"_cp,    u8"Аптекарь"_cp,  u8"АПТЕКА"_cp,
    u8"Медтехника"_cp, u8"Медицина"_cp, u8"медицинский"_cp, u8"Мед"_cp,       u8"Техника"_cp,
    u8"Техно"_cp,      u8"Ремонт"_cp,   u8"Ремонтный"_cp,   u8"Обувь"_cp,     u8"обуви"_cp,
    u8"Кафе"_cp,       u8"Кофейня"_cp,  u8"Кофе"_cp,        u8"Торг"_cp,      u8"Торговый"_cp,
    u8"Торговля"_cp,   u8"Ёлка"_cp,     u8"Ёлочка"_cp,      u8"Елена"_cp,     u8"Сервис"_cp,
    u8"Автосервис"_cp, u8"Авто"_cp,     u8"Мойка"_cp,       u8"Автомойка"_cp, u8"Дом"_cp,
    u8"Домашний"_cp,   u8"Строй"_cp,    u8"Стройка"_cp,     u8"Мир"_cp,       u8"Мира"_cp,
    u8"Мясо"_cp,       u8"Мясной"_cp,   u8"Центр"_cp,       u8"Здоровье"_cp,  u8"Здоровья"_cp,
    u8"Ромашка"_cp,    u8"Берёза"_cp,   u8"Берёзка"_cp,     u8"Берег"_cp,     u8"Tech"_cp,
    u8"Techno"_cp,     u8"TECH"_cp,     u8"Service"_cp,     u8"Auto"_cp,      u8"Med"_cp,
    u8"Mix"_cp,        u8"A&B"_cp,      u8"O'Key"_cp,       u8"24"_cp,        u8"7"_cp,
    u8"100%"_cp,       u8"Info@Net"_cp, u8"А.Б.В."_cp,      u8"Мед.Центр"_cp, u8"Auto.Ru"_cp,
};
// Repeated blanks make the blank the most likely joint, 4 draws in 10. A point joins two words
// into one indexed word, since NameWords removes it, while the others separate them.
constexpr std::string_view kNameJoins[] = {
    " ", " ", " ", " ", " - ", ", ", u8" №"_cp, " \"", ".", "/",
};
constexpr std::string_view kRubricWords[] = {
    u8"Аптеки"_cp,     u8"Аптечные"_cp,  u8"товары"_cp,  u8"Медицинская"_cp, u8"техника"_cp,
    u8"Ремонт"_cp,     u8"обуви"_cp,     u8"Кафе"_cp,    u8"бары"_cp,        u8"Кофейни"_cp,
    u8"Автосервис"_cp, u8"Автомойки"_cp, u8"Ёлочные"_cp, u8"игрушки"_cp,     u8"Строительные"_cp,
    u8"материалы"_cp,  u8"Продукты"_cp,  u8"Мясо"_cp,    u8"Техника"_cp,     u8"для"_cp,
    u8"дома"_cp,       u8"Tech"_cp,      u8"Service"_cp, u8"Мир"_cp,         u8"Торговые"_cp,
    u8"центры"_cp,     u8"Берёзовый"_cp, u8"Оптика"_cp,  u8"Доставка"_cp,    u8"еды"_cp,
};
constexpr std::string_view kStreetWords[] = {
    u8"Тверская"_cp, u8"Тверской"_cp, u8"Ленина"_cp,    u8"Ленинградский"_cp, u8"Ленинский"_cp,
    u8"Малый"_cp,    u8"Большой"_cp,  u8"Арбат"_cp,     u8"Новый"_cp,         u8"Садовая"_cp,
    u8"Садовое"_cp,  u8"Ёлочная"_cp,  u8"Берёзовая"_cp, u8"Мира"_cp,          u8"Строителей"_cp,
    u8"Lenin"_cp,    u8"1-я"_cp,      u8"2-й"_cp,       u8"Кольцо"_cp,        u8"Медовый"_cp,
};
constexpr std::string_view kStreetKinds[] = {
    u8"ул."_cp, u8"пр-т"_cp, u8"пер."_cp, u8"пл."_cp, u8"б-р"_cp, u8"ш."_cp,
};
constexpr std::string_view kHouses[] = {
    "1",   "2",   "3",    "5",        "7",        "9",         "10",      "11",
    "12",  "14",  "16",   "17",       "21",       "24",        "40",      "101",
    "120", "7/2", "1/12", u8"12а"_cp, u8"12б"_cp, u8"14к1"_cp, u8"1а"_cp, u8"Вл.3"_cp,
};
constexpr std::string_view kPhCodes[] = {"095", "0951", "812",  "8 800", "44",
                                         "09",  "495",  "4951", "7 812", "8-495"};
// "101000" stands twice, so one code can belong to two records and a search must return the firms
// of both. The codes with a dash or a blank have two words and exercise the rule that plain terms
// match at the start only.
constexpr std::string_view kPostcodes[] = {"101000",  "101001",  "119002", "125009", "1010",
                                           "125-009", "119 002", "630000", "101000", "630 001"};
// Covers the shapes PhoneText has to deal with: a "^" part after a number, nothing but a "^" part,
// digits split by blanks, dashes or brackets, and plain digits.
constexpr std::string_view kPhoneAdds[] = {
    "8800-2000^15", "^12", "555 12 12", "(495)123^7", "2000", "12-34^5", "5551212^34", "88002000",
};
constexpr std::string_view kEndingLetters = u8"аиые"_cp;
constexpr std::string_view kStrangers[] = {
    u8"зоопарк"_cp, "xyz", "99", u8"аа"_cp, u8"Ёж"_cp, "q",
};

template <typename W, typename J>
std::string Joined(TRandom& r, const W& words, int most, const J& joins) {
  std::string text;
  const int n = r.Range(1, most);
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += r.Pick(joins);
    text += r.Pick(words);
  }
  return text;
}

// The highest record numbers of the two trees. The generators of random queries use them as
// limits, while MakeModel also writes out the ranges of the types by number, so a changed size
// needs new ranges there.
constexpr int kStreets = 51;
constexpr int kRubrics = 40;

// Builds the book in the order of its references: firms come last because they copy the street of
// an address and the name of a head firm. An added or removed draw changes everything generated
// after it for the same seed.
TModelBook MakeModel(TRandom& r) {
  TModelBook m;
  // Names.
  m.Names.resize(71);
  for (size_t i = 1; i < m.Names.size(); ++i) m.Names[i] = Joined(r, kNameWords, 3, kNameJoins);

  // Streets: 1..28 ordinary (20 left out), 29..33 districts, 34..36 okrugs,
  // 37 the root, 38..39 metro stations, 40..51 a chain of districts deeper
  // than the expansion limit.
  m.Streets.resize(kStreets + 1);
  for (int s = 1; s <= kStreets; ++s) {
    if (s == 20) continue;
    TTreeRec& t = m.Streets[static_cast<size_t>(s)];
    t.Present = true;
    t.Type = s <= 28 ? 0 : s <= 33 ? 1 : s <= 36 ? 2 : s == 37 ? 3 : s <= 39 ? 4 : 1;
    const std::string_view joins[] = {" "};
    t.Name = Joined(r, kStreetWords, 2, joins);
    // The kind of street follows a "^" in the same text. "^" and the point are separators, so
    // "Тверская^ ул." is indexed as "тверская" and "ул", and a search for the kind finds the
    // street too.
    if (t.Type == 0 && r.Chance(80))
      t.Name += std::string("^ ") + std::string(r.Pick(kStreetKinds));
    t.Region = r.Range(0, 4);
  }
  // Redraws on 20, so no child list, address or firm points to the missing street through this
  // function. Queries can still name it.
  auto ordinaryStreet = [&] {
    int s = 0;
    while (s == 0 || s == 20) s = r.Range(1, 28);
    return s;
  };
  // Some ordinary streets get children as well. Subtree adds such children but does not expand
  // them further, which a tree with children under districts only would not show.
  for (int s = 1; s <= 28; ++s) {
    if (s == 20 || !r.Chance(15)) continue;
    for (int k = r.Range(1, 2); k > 0; --k)
      m.Streets[static_cast<size_t>(s)].Childs.push_back(ordinaryStreet());
  }
  // Replaces whatever was drawn above. With StreetID 5 the qkStreets query must answer 6 without
  // 5, while a search for firms on street 5 takes both.
  m.Streets[5].Childs = {5, 6};  // a street listing itself
  for (int d = 29; d <= 33; ++d)
    for (int k = r.Range(3, 6); k > 0; --k)
      m.Streets[static_cast<size_t>(d)].Childs.push_back(ordinaryStreet());
  // With 29 and 30 listing each other, the expansion of either ends only through the depth limit
  // in Subtree.
  m.Streets[29].Childs.push_back(30);  // a cycle of districts
  m.Streets[30].Childs.push_back(29);
  for (int o = 34; o <= 36; ++o) {
    for (int k = r.Range(1, 3); k > 0; --k)
      m.Streets[static_cast<size_t>(o)].Childs.push_back(r.Range(29, 33));
    if (r.Chance(50)) m.Streets[static_cast<size_t>(o)].Childs.push_back(ordinaryStreet());
  }
  m.Streets[37].Childs = {34, 35, 36};
  m.Streets[36].Childs.push_back(40);
  // From the root 37 the path is 36 at depth 1, 40 at depth 2 and 48 at depth 10, where children
  // are added without being expanded. 49 is therefore the last of the chain to be reached, while a
  // search from 40 reaches 51.
  for (int d = 40; d <= kStreets; ++d) {
    m.Streets[static_cast<size_t>(d)].Childs.push_back(ordinaryStreet());
    if (d < kStreets) m.Streets[static_cast<size_t>(d)].Childs.push_back(d + 1);
  }

  // Rubrics: 1..18 rubrics (type 0), 19..22 references (type 1), 23..27
  // groups, 28 the root, 29..40 a chain of groups; 10 left out.
  m.Rubrics.resize(kRubrics + 1);
  for (int k = 1; k <= kRubrics; ++k) {
    if (k == 10) continue;
    TTreeRec& t = m.Rubrics[static_cast<size_t>(k)];
    t.Present = true;
    t.Type = k <= 18 ? 0 : k <= 22 ? 1 : k <= 27 ? 2 : k == 28 ? 3 : 2;
    const std::string_view joins[] = {" ", u8" и "_cp, ", "};
    t.Name = Joined(r, kRubricWords, 2, joins);
  }
  // Redraws until the number is neither the missing rubric 10 nor `other`, so a rubric that passes
  // its own number does not get itself as a child.
  auto plainRubric = [&](int other = 0) {
    int k = 0;
    while (k == 0 || k == 10 || k == other) k = r.Range(1, 18);
    return k;
  };
  for (int k = 1; k <= 22; ++k) {
    // References get children in all cases, plain rubrics in 15 of 100. The difference matters in
    // the rubric list of Firms, where a reference is expanded and a plain rubric is not.
    if (k == 10 || (k <= 18 && !r.Chance(15))) continue;
    for (int n = r.Range(1, 2); n > 0; --n)
      m.Rubrics[static_cast<size_t>(k)].Childs.push_back(plainRubric(k));
  }
  for (int g = 23; g <= 27; ++g) {
    for (int n = r.Range(2, 5); n > 0; --n)
      m.Rubrics[static_cast<size_t>(g)].Childs.push_back(r.Chance(80) ? plainRubric()
                                                                      : r.Range(19, 22));
  }
  m.Rubrics[23].Childs.push_back(24);  // a cycle of groups
  m.Rubrics[24].Childs.push_back(23);
  m.Rubrics[25].Childs.push_back(26);
  m.Rubrics[28].Childs = {23, 25, 27};
  // Hangs the chain under the root at depth 2: 28, 27, 29. Depth 10 is then rubric 37, whose child
  // 38 is still added, while 39 and 40 stay out of a search from the root.
  m.Rubrics[27].Childs.push_back(29);
  for (int g = 29; g <= kRubrics; ++g) {
    m.Rubrics[static_cast<size_t>(g)].Childs.push_back(plainRubric());
    if (g < kRubrics) m.Rubrics[static_cast<size_t>(g)].Childs.push_back(g + 1);
  }

  for (const std::string_view code : kPhCodes) m.PhCodeTown.emplace_back(code);
  // Puts an unused entry in front after the codes are copied, so that an index equals the record
  // number: "095" is entry 1.
  m.PhCodeTown.insert(m.PhCodeTown.begin(), std::string());
  for (const std::string_view code : kPostcodes) m.Postcodes.emplace_back(code);
  m.Postcodes.insert(m.Postcodes.begin(), std::string());
  const int postcodes = static_cast<int>(m.Postcodes.size()) - 1;
  // Box 3 has the fixed postcode record 4, "125009"; the other two are random. A firm with a box
  // is found by the postcode of the box as well as by its own.
  m.BoxPostcode = {0, r.Range(1, postcodes), r.Range(1, postcodes), 4};

  m.Addresses.resize(201);
  for (size_t a = 1; a < m.Addresses.size(); ++a) {
    TAddressRec& ad = m.Addresses[a];
    ad.Street = ordinaryStreet();
    ad.House = std::string(r.Pick(kHouses));
    // Map 0 and the missing points below give addresses that a radius search must leave out even
    // when the rest of the query fits them.
    ad.Map = r.Chance(10) ? 0 : r.Range(1, 2);
    if (r.Chance(90)) {
      ad.X = r.Range(1, 3000);
      ad.Y = r.Range(1, 3000);
    }
  }

  const int firms = 300;
  m.Firms.resize(firms + 1);
  for (int f = 1; f <= firms; ++f) {
    TFirmRec& firm = m.Firms[static_cast<size_t>(f)];
    // IDs start at 1001 and so differ from the record numbers. An answer that mixed up the two
    // would not agree with the model.
    firm.ID = 1000 + f;
    firm.Name = r.Range(1, 70);
    // Heads are taken from the first 30 firms, which exist by then and have no real parent
    // themselves. The parent IDs are therefore 1001 to 1030.
    if (f > 30 && r.Chance(25)) {
      const TFirmRec& head = m.Firms[static_cast<size_t>(r.Range(1, 30))];
      firm.Parent = head.ID;
      // A branch normally repeats its head's name. In a tenth of the cases another name is drawn,
      // which shows that Upname itself is searched and not the name of the head's record.
      firm.Upname = r.Chance(90) ? head.Name : r.Range(1, 70);
    } else if (r.Chance(3)) {
      firm.Parent = 99999;  // a head organisation missing from the book
    }
    firm.Rubric = r.Chance(5) ? r.Range(23, 27) : r.Chance(10) ? r.Range(19, 22) : plainRubric();
    firm.Region = r.Range(0, 4);
    firm.Address = r.Chance(5) ? 0 : r.Range(1, 200);
    // Mostly the street of the address, but the firm's own field counts.
    if (firm.Address != 0 && r.Chance(70))
      firm.Street = m.Addresses[static_cast<size_t>(firm.Address)].Street;
    else if (r.Chance(90))
      firm.Street = ordinaryStreet();
    if (r.Chance(80)) firm.Postcode = r.Range(1, postcodes);
    if (r.Chance(10)) firm.Postbox = r.Range(1, 3);
    // Values 0 to 3, of which the query tests bit 0 alone for NeedFax: 1 and 3 count, 2 does not.
    firm.Info = r.Below(4);
    for (int p = r.Range(0, 3); p > 0; --p) {
      TPhoneRec phone;
      phone.Type = r.Chance(25) ? 2 : 1;
      phone.Code = r.Range(1, static_cast<int>(std::size(kPhCodes)));
      if (r.Chance(25)) {
        phone.Add = std::string(r.Pick(kPhoneAdds));
      } else {
        const std::string_view starts[] = {"123", "234", "555", "1234", "88"};
        std::string digits(r.Pick(starts));
        // The limit is drawn again on each pass, but below six digits either limit lets the loop
        // go on. At six it stops in 30 cases of 100 and otherwise adds a seventh digit, so
        // std::stoi gets at most 9999999.
        while (digits.size() < (r.Chance(30) ? 6u : 7u))
          digits += static_cast<char>('0' + r.Below(10));
        phone.Number = std::stoi(digits);
        // An added part next to a real number. PhoneText leaves it out because Number is not 0, so
        // a search for these digits must not find the firm by them.
        if (r.Chance(20)) phone.Add = "^" + std::to_string(r.Range(1, 99));
      }
      firm.Phones.push_back(phone);
    }
    for (int u = r.Chance(30) ? r.Range(1, 2) : 0; u > 0; --u)
      firm.Urls.push_back("www.firm" + std::to_string(f) + ".ru");
    for (int u = r.Chance(30) ? r.Range(1, 2) : 0; u > 0; --u)
      firm.Mails.push_back("info" + std::to_string(u) + "@firm" + std::to_string(f) + ".ru");
  }
  // Set after the loop so that no later step overwrites it. A query for FirmID 1007 must return
  // records 7 and 300, and ID 1300 no longer exists.
  m.Firms[static_cast<size_t>(firms)].ID = m.Firms[7].ID;  // two firms with one ID
  return m;
}

// Stores each model entry under its own index, which is what allows the sets of record numbers
// from RunQuery and from the model to be compared directly. Field names must match those of the
// book tables.
void WriteModel(TvntContext& book, const TModelBook& m) {
  {
    TRecordBuilder b(*book.dbMap);
    for (int id = 1; id <= 2; ++id) {
      b.Set("ID", id).Real("scaleX", 1.0).Real("scaleY", 1.0).Set("OrbKoeffX", 1);
      b.Set("OrbKoeffY", 1).Text("mapPath", "map" + std::to_string(id)).Store(id);
    }
    TRecordBuilder region(*book.dbRegion);
    for (int id = 1; id <= 4; ++id)
      region.Set("ID", id).Text("name", "R" + std::to_string(id)).Store(id);
  }
  {
    TRecordBuilder b(*book.dbName);
    for (size_t i = 1; i < m.Names.size(); ++i) {
      b.Set("ID", static_cast<int64_t>(i)).Text("name", m.Names[i]).Store(static_cast<int32_t>(i));
    }
  }
  // Streets and rubrics have the same shape and differ in the name of the type field, which also
  // tells the two apart for the region below.
  auto writeTree = [](TvntTable& table, const std::vector<TTreeRec>& rows, const char* typeField) {
    TRecordBuilder b(table);
    for (size_t i = 1; i < rows.size(); ++i) {
      const TTreeRec& t = rows[i];
      if (!t.Present) continue;
      b.Set("ID", static_cast<int64_t>(i)).Set(typeField, t.Type).Text("name", t.Name);
      if (std::string_view(typeField) == "streetType") b.Set("regionRec", t.Region);
      // Array elements are numbered from 1, so child c goes to c + 1. The telephones, web and mail
      // addresses further down are numbered the same way.
      for (size_t c = 0; c < t.Childs.size(); ++c)
        b.Set("Childs", t.Childs[c], static_cast<int32_t>(c + 1));
      b.Store(static_cast<int32_t>(i));
    }
  };
  writeTree(*book.dbStreet, m.Streets, "streetType");
  writeTree(*book.dbRubric, m.Rubrics, "rubricType");
  {
    TRecordBuilder b(*book.dbPhCode);
    for (size_t i = 1; i < m.PhCodeTown.size(); ++i) {
      b.Set("ID", static_cast<int64_t>(i))
          .Text("codeCountry", "7")
          .Text("codeTown", m.PhCodeTown[i]);
      b.Store(static_cast<int32_t>(i));
    }
    TRecordBuilder post(*book.dbPostcode);
    for (size_t i = 1; i < m.Postcodes.size(); ++i)
      post.Set("ID", static_cast<int64_t>(i))
          .Text("PostcodeNo", m.Postcodes[i])
          .Store(static_cast<int32_t>(i));
    TRecordBuilder box(*book.dbPostBox);
    for (size_t i = 1; i < m.BoxPostcode.size(); ++i) {
      box.Set("ID", static_cast<int64_t>(i)).Set("postcodeRec", m.BoxPostcode[i]);
      box.Text("PostBoxNo", std::to_string(i)).Store(static_cast<int32_t>(i));
    }
  }
  {
    TRecordBuilder b(*book.dbAddress);
    for (size_t i = 1; i < m.Addresses.size(); ++i) {
      const TAddressRec& a = m.Addresses[i];
      b.Set("ID", static_cast<int64_t>(i)).Set("streetRec", a.Street).Text("house", a.House);
      // Without a point the packed value is 0. The test looks at X alone, which is enough because
      // MakeModel draws X and Y together and from 1 upwards.
      b.Set("mapRec", a.Map).Set("Coords", a.X == 0 ? 0 : PackPoint(a.X, a.Y));
      b.Store(static_cast<int32_t>(i));
    }
  }
  TRecordBuilder b(*book.dbCompany);
  for (size_t i = 1; i < m.Firms.size(); ++i) {
    const TFirmRec& f = m.Firms[i];
    b.Set("ID", f.ID).Set("parentID", f.Parent).Set("nameRec", f.Name).Set("UpnameRec", f.Upname);
    b.Set("RubricRec", f.Rubric).Set("regionRec", f.Region).Set("streetRec", f.Street);
    b.Set("addressRec", f.Address).Set("postcodeRec", f.Postcode).Set("postboxRec", f.Postbox);
    b.Set("infoByte", f.Info);
    for (size_t p = 0; p < f.Phones.size(); ++p) {
      const TPhoneRec& ph = f.Phones[p];
      const int32_t e = static_cast<int32_t>(p + 1);
      b.Set("PhFax.numberType", ph.Type, e).Set("PhFax.phCodeRec", ph.Code, e);
      b.Set("PhFax.number", ph.Number, e);
      if (!ph.Add.empty()) b.Text("PhFax.numberadd", ph.Add, e);
    }
    for (size_t u = 0; u < f.Urls.size(); ++u)
      b.Text("Url.addr", f.Urls[u], static_cast<int32_t>(u + 1));
    for (size_t u = 0; u < f.Mails.size(); ++u)
      b.Text("Mail.addr", f.Mails[u], static_cast<int32_t>(u + 1));
    b.Store(static_cast<int32_t>(i));
  }
}

// ---------------------------------------------------------------------------
// The brute-force evaluation.

class TModelEval {
 public:
  explicit TModelEval(const TModelBook& m) : M(m) {}

  // Firm record numbers, or the records of the kind's table; `answer` is
  // RunQuery's boolean result. Changes the query as RunQuery does (the
  // telephone loses its dashes when its step runs).
  TSet Run(TQueryRec& q, bool& answer) const {
    // The answer can turn false only inside Firms, for a radius without a map; the other kinds
    // leave it true.
    answer = true;
    switch (q.Kind) {
      case qkFirms:
        return Firms(q, answer);
      case qkNames:
        // Chosen numbers are returned as they are, without a look at the table: a list with 75
        // gives 75 although the names end at 70. The same holds for the lists of streets and
        // rubrics when no further filter follows.
        if (!q.Name.IDs.empty()) return ListSet(q.Name.IDs);
        if (!q.Name.Text.empty()) return NameRecords(q.Name.Text);
        return AllOf(M.Names.size());
      case qkStreets: {
        TSet s;
        if (!q.Street.IDs.empty()) {
          s = ListSet(q.Street.IDs);
        } else if (q.StreetID != 0) {
          // The direct children, not expanded and without the street itself. A missing street,
          // such as 20, gives an empty answer.
          if (const TTreeRec* t = Tree(M.Streets, q.StreetID))
            for (const int c : t->Childs)
              if (c != q.StreetID) s.insert(c);
        } else if (!q.Street.Text.empty()) {
          s = StreetRecords(q.Street.Text);
        } else {
          s = TreeOfType(M.Streets, [](int type) { return type == 0; });
        }
        // The region narrows a list or a text search but not the children of a chosen street.
        // InRegion also removes numbers that have no street record.
        if (q.StreetID == 0 && !s.empty() && q.RegionID != 0) s = InRegion(s, q.RegionID);
        return s;
      }
      case qkStreetsInStreet: {
        TSet s;
        if (!q.Street.IDs.empty())
          s = ListSet(q.Street.IDs);
        else if (!q.Street.Text.empty())
          s = StreetRecords(q.Street.Text);
        else
          s = TreeOfType(M.Streets, [](int type) { return type == 0; });
        if (q.RegionID != 0 && !s.empty()) s = InRegion(s, q.RegionID);
        // Narrows what was found to the street and what lies below it. Subtree includes the
        // starting street, so it can be part of the answer itself, unlike in qkStreets.
        if (q.StreetID != 0 && !s.empty()) {
          TSet sub;
          Subtree(sub, M.Streets, true, q.StreetID, 0);
          s = Intersect(s, sub);
        }
        return s;
      }
      case qkRubricsInRubric: {
        TSet s;
        if (!q.Rubric.IDs.empty())
          s = ListSet(q.Rubric.IDs);
        else if (!q.Rubric.Text.empty())
          s = RubricRecords(q.Rubric.Text);
        else
          s = TreeOfType(M.Rubrics, [](int type) { return type < 2; });
        // Works like the street case, but without a region: a text such as "техника" is searched
        // among rubrics and references and then limited to the subtree of RubricID.
        if (q.RubricID != 0 && !s.empty()) {
          TSet sub;
          Subtree(sub, M.Rubrics, false, q.RubricID, 0);
          s = Intersect(s, sub);
        }
        return s;
      }
      case qkRubrics:
        if (!q.Rubric.IDs.empty()) return ListSet(q.Rubric.IDs);
        // RubricID comes before the text here, so a text given with it is ignored. The children
        // are returned as listed, with no step that removes the rubric itself.
        if (q.RubricID != 0) {
          TSet s;
          if (const TTreeRec* t = Tree(M.Rubrics, q.RubricID))
            s.insert(t->Childs.begin(), t->Childs.end());
          return s;
        }
        if (!q.Rubric.Text.empty()) return RubricRecords(q.Rubric.Text);
        return TreeOfType(M.Rubrics, [](int type) { return type < 2; });
      default:
        return {};
    }
  }

 private:
  static const TTreeRec* Tree(const std::vector<TTreeRec>& rows, int32_t n) {
    // Returns null for 0, for numbers outside the table and for holes alike, so callers need a
    // single check.
    if (n <= 0 || n >= static_cast<int32_t>(rows.size())) return nullptr;
    const TTreeRec& t = rows[static_cast<size_t>(n)];
    return t.Present ? &t : nullptr;
  }
  static TSet TreeOfType(const std::vector<TTreeRec>& rows, bool (*fits)(int)) {
    TSet s;
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i].Present && fits(rows[i].Type)) s.insert(static_cast<int32_t>(i));
    return s;
  }
  TSet InRegion(const TSet& streets, int region) const {
    TSet s;
    for (const int32_t n : streets) {
      const TTreeRec* t = Tree(M.Streets, n);
      if (t && t->Region == region) s.insert(n);
    }
    return s;
  }
  static TSet AllOf(size_t size) {
    TSet s;
    for (size_t i = 1; i < size; ++i) s.insert(static_cast<int32_t>(i));
    return s;
  }
  static TSet ListSet(const std::string& text) {
    // Going through a set removes repeated numbers and sorts them, as the comparison with the
    // records of the result needs.
    const std::vector<int32_t> ids = IdList(text);
    return TSet(ids.begin(), ids.end());
  }

  // The record and its Childs; children of groups (street types above 0,
  // rubric types above 1) are expanded the same way down to depth 9.
  void Subtree(TSet& s, const std::vector<TTreeRec>& rows, bool streets, int32_t n,
               int depth) const {
    // The number is added before the record is looked up, so a missing record still counts as a
    // member. No list of visited records is kept: cycles end by depth, and the set absorbs
    // repeats.
    s.insert(n);
    const TTreeRec* t = Tree(rows, n);
    if (!t) return;
    // A leaf adds its children but does not descend. That applies to ordinary streets, to rubrics
    // and references, and to a record at depth 10, however many levels lie below.
    const bool leaf = depth > 9 || (streets ? t->Type == 0 : t->Type < 2);
    for (const int c : t->Childs) {
      if (leaf)
        s.insert(c);
      else
        Subtree(s, rows, streets, c, depth + 1);
    }
  }

  TSet NameRecords(const std::string& text) const {
    return WordQuery(text, [&](const TTerm& term) {
      TSet hits;
      for (size_t i = 1; i < M.Names.size(); ++i)
        if (TextMatches(M.NameWords(static_cast<int>(i)), term, false))
          hits.insert(static_cast<int32_t>(i));
      return hits;
    });
  }
  // maxType limits what a text can find: 0 for streets, so districts and okrugs are left out, and
  // 1 for rubrics, so references are found and groups are not.
  TSet TreeWords(const std::vector<TTreeRec>& rows, int maxType, const std::string& text) const {
    return WordQuery(text, [&](const TTerm& term) {
      TSet hits;
      for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].Present && rows[i].Type <= maxType &&
            TextMatches(IndexWords(rows[i].Name), term, false))
          hits.insert(static_cast<int32_t>(i));
      return hits;
    });
  }
  TSet StreetRecords(const std::string& text) const { return TreeWords(M.Streets, 0, text); }
  TSet RubricRecords(const std::string& text) const { return TreeWords(M.Rubrics, 1, text); }

  template <typename P>
  TSet FirmsWhere(P&& fits) const {
    TSet s;
    for (size_t i = 1; i < M.Firms.size(); ++i)
      if (fits(M.Firms[i])) s.insert(static_cast<int32_t>(i));
    return s;
  }
  // Records of a table whose whole text matches a word query (no word table).
  TSet WholeTextRecords(const std::vector<std::string>& texts, const std::string& query) const {
    // Used for postcodes and telephone codes. Passing true makes plain and exact terms match at
    // the start of the text only, while names, houses and telephones pass false.
    return WordQuery(query, [&](const TTerm& term) {
      TSet hits;
      for (size_t i = 1; i < texts.size(); ++i)
        if (TextMatches(IndexWords(texts[i]), term, true)) hits.insert(static_cast<int32_t>(i));
      return hits;
    });
  }

  TSet Firms(TQueryRec& q, bool& answer) const {
    // A positive FirmID answers the query alone; the other conditions are ignored, and the
    // telephone keeps its dashes.
    if (q.FirmID > 0) return FirmsWhere([&](const TFirmRec& f) { return f.ID == q.FirmID; });
    if (q.RubricFilter != 0) {
      // FirmID is 0 or negative here: 0 selects firms without a parent, -1005 the branches of firm
      // 1005. The rubric is compared by equality, without its subtree, and nothing else in the
      // query counts.
      TSet s = FirmsWhere([&](const TFirmRec& f) { return f.Parent == -q.FirmID; });
      if (!s.empty())
        s = Intersect(s, FirmsWhere([&](const TFirmRec& f) { return f.Rubric == q.RubricFilter; }));
      return s;
    }

    TSet result;
    bool any = false;
    bool stopped = false;
    // Runs one condition and intersects it with what is left. `any` tells the first condition,
    // which has nothing to be intersected with, from the later ones.
    auto step = [&](bool set, const std::function<TSet()>& cond) {
      if (stopped || !set) return;
      result = any ? Intersect(result, cond()) : cond();
      any = true;
      // After an empty result no later condition runs. This can be seen from outside: the
      // telephone then keeps its dashes, and a radius without a map no longer makes the answer
      // false. The order of the steps is therefore part of the rules.
      stopped = result.empty();
    };
    step(q.FirmID < 0,
         [&] { return FirmsWhere([&](const TFirmRec& f) { return f.Parent == -q.FirmID; }); });
    step(q.NeedFax != 0,
         [&] { return FirmsWhere([](const TFirmRec& f) { return (f.Info & 1) != 0; }); });
    step(q.NeedMail != 0,
         [&] { return FirmsWhere([](const TFirmRec& f) { return !f.Mails.empty(); }); });
    step(q.NeedWeb != 0,
         [&] { return FirmsWhere([](const TFirmRec& f) { return !f.Urls.empty(); }); });
    // A chosen StreetID switches the region off, while a street text or a list of streets leaves
    // it in force.
    step(q.RegionID != 0 && q.StreetID == 0,
         [&] { return FirmsWhere([&](const TFirmRec& f) { return f.Region == q.RegionID; }); });
    step(!q.House.empty(), [&] {
      // The terms are combined per address and only then turned into firms. Address records start
      // at 1, so a firm with address 0 is not found by a house.
      const TSet addresses = WordQuery(q.House, [&](const TTerm& term) {
        TSet hits;
        for (size_t a = 1; a < M.Addresses.size(); ++a)
          if (TextMatches(IndexWords(M.Addresses[a].House), term, false))
            hits.insert(static_cast<int32_t>(a));
        return hits;
      });
      return FirmsWhere([&](const TFirmRec& f) { return addresses.count(f.Address) > 0; });
    });
    step(!q.Rubric.IDs.empty() || !q.Rubric.Text.empty() || q.RubricID != 0, [&] {
      TSet s;
      if (!q.Rubric.IDs.empty()) {
        for (const int32_t n : IdList(q.Rubric.IDs)) {
          s.insert(n);
          const TTreeRec* t = Tree(M.Rubrics, n);
          // A reference or a group in the list brings its subtree, a plain rubric itself alone.
          // With RubricID below, the children of a plain rubric are taken too.
          if (t && t->Type != 0) Subtree(s, M.Rubrics, false, n, 0);
        }
      } else {
        if (!q.Rubric.Text.empty()) s = RubricRecords(q.Rubric.Text);
        if (q.RubricID != 0) {
          TSet sub;
          Subtree(sub, M.Rubrics, false, q.RubricID, 0);
          // The text may be combined with RubricID and is then limited to its subtree. Without a
          // text the subtree stands alone, as intersecting it with the empty set would find
          // nothing.
          s = q.Rubric.Text.empty() ? sub : Intersect(s, sub);
        }
      }
      return FirmsWhere([&](const TFirmRec& f) { return s.count(f.Rubric) > 0; });
    });
    step(!q.Street.IDs.empty() || q.StreetID != 0 || !q.Street.Text.empty(), [&] {
      TSet s;
      // One source is used: the list, else StreetID, else the text. Unlike rubrics, a street from
      // the list brings its children even when it is an ordinary street.
      if (!q.Street.IDs.empty()) {
        for (const int32_t n : IdList(q.Street.IDs)) Subtree(s, M.Streets, true, n, 0);
      } else if (q.StreetID != 0) {
        Subtree(s, M.Streets, true, q.StreetID, 0);
      } else {
        s = StreetRecords(q.Street.Text);
      }
      return FirmsWhere([&](const TFirmRec& f) { return s.count(f.Street) > 0; });
    });
    step(!q.Name.IDs.empty() || !q.Name.Text.empty(), [&] {
      if (!q.Name.IDs.empty()) {
        // The set has no 0 in it because IdList drops it, so firms without an Upname are not found
        // through that field.
        const TSet names = ListSet(q.Name.IDs);
        return FirmsWhere([&](const TFirmRec& f) {
          return names.count(f.Name) > 0 || names.count(f.Upname) > 0;
        });
      }
      // The terms are combined per firm, not per name: in a query of two words one may be found in
      // the firm's own name and the other in Upname or, with NameInRubrics 1, in the name of its
      // rubric.
      return WordQuery(q.Name.Text, [&](const TTerm& term) {
        return FirmsWhere([&](const TFirmRec& f) {
          if (TextMatches(M.NameWords(f.Name), term, false)) return true;
          if (TextMatches(M.NameWords(f.Upname), term, false)) return true;
          if (q.NameInRubrics != 1) return false;
          const TTreeRec* rubric = Tree(M.Rubrics, f.Rubric);
          // Groups are excluded because the text search for rubrics covers types 0 and 1 only.
          return rubric && rubric->Type < 2 && TextMatches(IndexWords(rubric->Name), term, false);
        });
      });
    });
    step(!q.PostCode.empty(), [&] {
      const TSet codes = WholeTextRecords(M.Postcodes, q.PostCode);
      return FirmsWhere([&](const TFirmRec& f) {
        if (codes.count(f.Postcode) > 0) return true;
        // A firm also matches by the postcode of its post box. The check for 0 keeps firms without
        // a box from being looked up.
        return f.Postbox > 0 && codes.count(M.BoxPostcode[static_cast<size_t>(f.Postbox)]) > 0;
      });
    });
    step(!q.PhoneCode.empty(), [&] {
      const TSet codes = WholeTextRecords(M.PhCodeTown, q.PhoneCode);
      // One telephone with a fitting code is enough. The code and the number are separate
      // conditions and may be met by two different telephones of the firm.
      return FirmsWhere([&](const TFirmRec& f) {
        for (const TPhoneRec& p : f.Phones)
          if (codes.count(p.Code) > 0) return true;
        return false;
      });
    });
    step(!q.Phone.empty(), [&] {
      // Cut first, then cleaned: dashes within the first 255 bytes use up room. "555-12" is
      // searched as "55512", and since the dashes go before parsing they do not separate terms
      // here.
      std::string text = q.Phone.substr(0, 255);
      text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
      // Written back because RunQuery changes the query too; the test compares both telephones
      // afterwards.
      q.Phone = text;
      return WordQuery(text, [&](const TTerm& term) {
        return FirmsWhere([&](const TFirmRec& f) {
          return TextMatches(IndexWords(M.PhoneText(f)), term, false);
        });
      });
    });
    if (!stopped && q.Radius != 0) {
      if (q.MapID == 0) {
        // The result keeps what the earlier conditions found, and is empty if the radius was the
        // only condition.
        answer = false;
        return result;
      }
      step(true, [&] {
        // Squared in 64 bits, where the square of an int32_t fits. A negative radius gives the
        // same circle as a positive one, and a point exactly on the circle is inside.
        const int64_t r2 = int64_t{q.Radius} * q.Radius;
        return FirmsWhere([&](const TFirmRec& f) {
          if (f.Address == 0) return false;
          const TAddressRec& a = M.Addresses[static_cast<size_t>(f.Address)];
          if (a.Map != q.MapID || a.X == 0) return false;
          const int64_t dx = a.X - q.CenterX;
          const int64_t dy = a.Y - q.CenterY;
          return dx * dx + dy * dy <= r2;
        });
      });
    }
    return result;
  }

  // A reference, not a copy: the book has to outlive the evaluator.
  const TModelBook& M;
};

// ---------------------------------------------------------------------------
// Random queries.

std::string Cased(TRandom& r, std::string text) {
  // One text in ten becomes all capitals and one in ten gets a capital first letter. Together with
  // ё written for some е, this yields spellings that the parser folds back to the same term.
  const int how = r.Below(10);
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (how == 0 || (how == 1 && i == 0)) c = UpperByte(c);
    if (c == kSmallIe && r.Chance(30)) c = kSmallYo;
    text[i] = static_cast<char>(c);
  }
  return text;
}

// One term from a word of the data (or a stranger) in any wildcard form.
std::string RandomTerm(TRandom& r, const std::vector<std::string>& pool, bool stranger) {
  std::string w = stranger ? std::string(r.Pick(kStrangers)) : r.Pick(pool);
  // Must be above 0, since the forms below draw positions inside the word. Both sources hold
  // nonempty words only.
  const int n = static_cast<int>(w.size());
  const int form = r.Below(100);
  if (form < 30) {  // plain: the word, a prefix of it, or with another ending
    if (r.Chance(30) && n > 3) w = w.substr(0, static_cast<size_t>(r.Range(2, n - 1)));
    // Adds a foreign ending: "аптека" with "и" becomes "аптекаи", which the reduction brings back
    // to "аптек". Short words are not reduced that far and may then find nothing.
    if (r.Chance(20)) w += r.Pick(kEndingLetters);
  } else if (form < 45) {
    w = w.substr(0, static_cast<size_t>(r.Range(1, n))) + "*";
  } else if (form < 57) {
    w = "*" + w.substr(static_cast<size_t>(r.Below(n)));
  } else if (form < 69) {
    const int from = r.Below(n);
    // The length is drawn from what remains after `from`, so the piece between the stars has at
    // least one character.
    w = "*" + w.substr(static_cast<size_t>(from), static_cast<size_t>(r.Range(1, n - from))) + "*";
  } else if (form < 82) {
    w = (r.Chance(70) ? w : w.substr(0, static_cast<size_t>(r.Range(1, n)))) + "!";
  } else if (form < 88) {
    w = "*" + w + "!";  // the mark after a leading star has no effect
  }
  return Cased(r, w);
}

// One to three terms joined by blanks, commas and other separators; now and
// then an alternative whose second word finds nothing, before another one.
std::string WordQueryText(TRandom& r, const std::vector<std::string>& pool, int single = 50) {
  // Builds "a x, b" with a stranger as x. If x has no hits, b must not be evaluated, so an
  // implementation that carried on after the comma would give a different answer.
  if (r.Chance(6)) {
    return RandomTerm(r, pool, false) + " " + RandomTerm(r, pool, true) + ", " +
           RandomTerm(r, pool, false);
  }
  std::string text;
  if (r.Chance(5)) text += r.Pick(std::vector<std::string>{"*", "!", ",", ".", "-"});
  // `single` is the chance in percent of one term. Houses, telephones and codes pass 70, because
  // several terms on such short texts would seldom find a record.
  const int terms = r.Chance(single) ? 1 : r.Chance(60) ? 2 : 3;
  for (int t = 0; t < terms; ++t) {
    if (t > 0)
      text += r.Pick(std::vector<std::string>{" ", " ", "  ", ", ", ",", " , ", " - ", ". ", "/",
                                              " * ", " ! ", " *", "! ", ",*"});
    text += RandomTerm(r, pool, r.Chance(8));
  }
  if (r.Chance(10)) text += r.Pick(std::vector<std::string>{",", ".", " *", "!", " ,"});
  return text;
}

std::string RandomIdList(TRandom& r, int high) {
  std::string text;
  for (int n = r.Range(1, 3); n > 0; --n) {
    if (!text.empty()) text += ",";
    const int kind = r.Below(100);
    // 85 pieces in 100 are numbers, 7 are "0" and 8 are "abc"; the last two must be skipped
    // without spoiling the rest of the list.
    text += kind < 85 ? std::to_string(r.Range(1, high)) : kind < 92 ? "0" : "abc";
  }
  return text;
}

struct TPools {
  std::vector<std::string> Names, Rubrics, Streets, Houses, Phones, Postcodes, PhCodes;
};

void AddWords(std::vector<std::string>& pool, const std::string& text) {
  for (const std::string& w : IndexWords(text)) pool.push_back(w);
}

// Collects the words that occur in the data, so that most random terms have something to find. A
// word used by many records is stored as often and is drawn more often.
TPools MakePools(const TModelBook& m) {
  TPools p;
  for (size_t i = 1; i < m.Names.size(); ++i) {
    for (const std::string& w : m.NameWords(static_cast<int>(i))) p.Names.push_back(w);
    AddWords(p.Names, m.Names[i]);  // with the points: words the index does not hold
  }
  for (const TTreeRec& t : m.Rubrics) AddWords(p.Rubrics, t.Name);
  for (const TTreeRec& t : m.Streets) AddWords(p.Streets, t.Name);
  for (const TAddressRec& a : m.Addresses) AddWords(p.Houses, a.House);
  for (const TFirmRec& f : m.Firms) AddWords(p.Phones, m.PhoneText(f));
  for (const std::string& c : m.Postcodes) AddWords(p.Postcodes, c);
  for (const std::string& c : m.PhCodeTown) AddWords(p.PhCodes, c);
  return p;
}

std::string WithDashes(TRandom& r, std::string text) {
  // The position may equal the length, which puts the dash at the end. Dashes also land next to
  // blanks, commas and stars, and must vanish there too.
  for (int k = r.Range(0, 2); k > 0 && !text.empty(); --k)
    text.insert(static_cast<size_t>(r.Below(static_cast<int>(text.size()) + 1)), "-");
  return text;
}

TQueryRec RandomFirmQuery(TRandom& r, const TModelBook& m, const TPools& p) {
  TQueryRec q;
  // One to three conditions. The same case may be drawn twice, and its later values then replace
  // the earlier ones, so a query can end up with fewer.
  const int conditions = 1 + (r.Chance(35) ? 1 : 0) + (r.Chance(10) ? 1 : 0);
  for (int c = 0; c < conditions; ++c) {
    switch (r.Below(24)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        q.Name.Text = WordQueryText(r, p.Names);
        q.NameInRubrics = r.Chance(50) ? 1 : 0;
        break;
      case 5:
        q.Name.IDs = RandomIdList(r, 75);
        break;
      case 6:
      case 7:
        q.Rubric.Text = WordQueryText(r, p.Rubrics);
        break;
      case 8:
        q.Rubric.IDs = RandomIdList(r, kRubrics);
        break;
      case 9:
        q.RubricID = static_cast<uint16_t>(r.Range(1, kRubrics));
        break;
      case 10:
        q.Street.Text = WordQueryText(r, p.Streets);
        break;
      case 11:
        q.StreetID = static_cast<uint16_t>(r.Chance(20) ? 5 : r.Range(1, kStreets));
        break;
      case 12:
        q.Street.IDs = RandomIdList(r, kStreets);
        break;
      case 13:
        // The firms have regions 0 to 4, so 5 is a region that finds none and ends the evaluation
        // early.
        q.RegionID = static_cast<uint8_t>(r.Range(1, 5));
        break;
      case 14:
      case 15:
        q.House = WordQueryText(r, p.Houses, 70);
        break;
      case 16:
      case 17:
        q.Phone = WithDashes(r, WordQueryText(r, p.Phones, 70));
        break;
      case 18:
        q.PhoneCode = WordQueryText(r, p.PhCodes, 70);
        break;
      case 19:
        q.PostCode = WordQueryText(r, p.Postcodes, 70);
        break;
      case 20:
        (r.Chance(34) ? q.NeedFax : r.Chance(50) ? q.NeedMail : q.NeedWeb) = 1;
        break;
      case 21:
        // Heads have the IDs 1001 to 1030; the numbers up to 1040 name firms without branches and
        // give an empty result.
        q.FirmID = -(1000 + r.Range(1, 40));
        break;
      case 22:
        // Map 0 leads to the false answer, but only if an earlier condition has not already
        // emptied the result.
        q.MapID = static_cast<uint8_t>(r.Chance(5) ? 0 : r.Range(1, 2));
        q.CenterX = r.Range(0, 3000);
        q.CenterY = r.Range(0, 3000);
        q.Radius = r.Range(50, 1200) * (r.Chance(10) ? -1 : 1);
        break;
      default:
        if (r.Chance(50)) {
          // 5 is below the lowest ID, 1001, so it stands for a firm that does not exist.
          q.FirmID = r.Chance(90) ? m.Firms[static_cast<size_t>(r.Range(1, 300))].ID : 5;
        } else {
          q.FirmID = r.Chance(50) ? 0 : -(1000 + r.Range(1, 30));
          q.RubricFilter = static_cast<int16_t>(r.Range(1, 22));
        }
        break;
    }
  }
  return q;
}

TQueryRec RandomOtherQuery(TRandom& r, const TPools& p) {
  TQueryRec q;
  const int kind = r.Below(5);
  // One draw selects the source, so a list, a chosen record and a text do not meet in the first
  // three kinds. Draws that select none test the query that returns the whole table or its default
  // types.
  const int how = r.Below(10);
  if (kind == 0) {
    q.Kind = qkNames;
    if (how < 2) q.Name.IDs = RandomIdList(r, 75);
    if (how >= 2 && how < 9) q.Name.Text = WordQueryText(r, p.Names);
  } else if (kind == 1) {
    q.Kind = qkStreets;
    if (how < 2) q.Street.IDs = RandomIdList(r, kStreets);
    if (how >= 2 && how < 4)
      q.StreetID = static_cast<uint16_t>(r.Chance(20) ? 5 : r.Range(1, kStreets));
    if (how >= 4 && how < 9) q.Street.Text = WordQueryText(r, p.Streets);
    if (r.Chance(30)) q.RegionID = static_cast<uint8_t>(r.Range(1, 4));
  } else if (kind == 2) {
    q.Kind = qkRubrics;
    if (how < 2) q.Rubric.IDs = RandomIdList(r, kRubrics);
    if (how >= 2 && how < 4) q.RubricID = static_cast<uint16_t>(r.Range(1, kRubrics));
    if (how >= 4 && how < 9) q.Rubric.Text = WordQueryText(r, p.Rubrics);
  } else if (kind == 3) {
    q.Kind = qkStreetsInStreet;
    if (how < 2) q.Street.IDs = RandomIdList(r, kStreets);
    if (how >= 2 && how < 7) q.Street.Text = WordQueryText(r, p.Streets);
    if (r.Chance(70)) q.StreetID = static_cast<uint16_t>(r.Range(1, kStreets));
    if (r.Chance(30)) q.RegionID = static_cast<uint8_t>(r.Range(1, 4));
  } else {
    q.Kind = qkRubricsInRubric;
    if (how < 2) q.Rubric.IDs = RandomIdList(r, kRubrics);
    if (how >= 2 && how < 7) q.Rubric.Text = WordQueryText(r, p.Rubrics);
    if (r.Chance(70)) q.RubricID = static_cast<uint16_t>(r.Range(1, kRubrics));
  }
  return q;
}

// ---------------------------------------------------------------------------
// Diagnostics.

std::string U(std::string_view cp1251) {
  return "\"" + Cp1251ToUtf8(cp1251) + "\"";
}

std::string Describe(const TQueryRec& q) {
  std::ostringstream out;
  // The braces turn the one-byte number into an int; a stream would print uint8_t as a character.
  out << "Kind " << int{q.Kind};
  if (q.FirmID != 0) out << " FirmID " << q.FirmID;
  if (q.RubricFilter != 0) out << " RubricFilter " << q.RubricFilter;
  if (q.RubricID != 0) out << " RubricID " << q.RubricID;
  if (!q.Name.Text.empty()) out << " Name.Text " << U(q.Name.Text);
  if (!q.Name.IDs.empty()) out << " Name.IDs " << q.Name.IDs;
  if (q.NameInRubrics != 0) out << " NameInRubrics";
  if (!q.Rubric.Text.empty()) out << " Rubric.Text " << U(q.Rubric.Text);
  if (!q.Rubric.IDs.empty()) out << " Rubric.IDs " << q.Rubric.IDs;
  if (q.RegionID != 0) out << " RegionID " << int{q.RegionID};
  if (q.StreetID != 0) out << " StreetID " << q.StreetID;
  if (!q.Street.Text.empty()) out << " Street.Text " << U(q.Street.Text);
  if (!q.Street.IDs.empty()) out << " Street.IDs " << q.Street.IDs;
  if (!q.House.empty()) out << " House " << U(q.House);
  if (!q.Phone.empty()) out << " Phone " << U(q.Phone);
  if (!q.PhoneCode.empty()) out << " PhoneCode " << U(q.PhoneCode);
  if (!q.PostCode.empty()) out << " PostCode " << U(q.PostCode);
  if (q.NeedFax != 0) out << " NeedFax";
  if (q.NeedMail != 0) out << " NeedMail";
  if (q.NeedWeb != 0) out << " NeedWeb";
  if (q.Radius != 0)
    out << " MapID " << int{q.MapID} << " center " << q.CenterX << "," << q.CenterY << " radius "
        << q.Radius;
  return out.str();
}

// Shows how the model read a text: "аптеки" gives [1 аптек .], that is mode, reduced word and
// separator. With it a difference in parsing can be told from a difference in matching.
std::string TermsOf(const std::string& text) {
  std::string out;
  for (const TTerm& t : ParseQuery(text))
    out += " [" + std::to_string(t.Mode) + " " + Cp1251ToUtf8(t.Word) + " " + t.Sep + "]";
  return out;
}

// Checks the number before using it, because a differing record may be a bare number from a query
// list with no record behind it.
std::string DescribeTree(const std::vector<TTreeRec>& rows, int32_t n) {
  if (n <= 0 || n >= static_cast<int32_t>(rows.size()) || !rows[static_cast<size_t>(n)].Present)
    return std::to_string(n) + " (none)";
  const TTreeRec& t = rows[static_cast<size_t>(n)];
  std::string childs;
  for (const int c : t.Childs) childs += " " + std::to_string(c);
  return std::to_string(n) + " type " + std::to_string(t.Type) + " " + U(t.Name) + " region " +
         std::to_string(t.Region) + " childs" + childs;
}

std::string DescribeRecord(const TModelBook& m, uint8_t kind, int32_t n) {
  if (kind == qkNames)
    return std::to_string(n) + " " +
           (n > 0 && n < static_cast<int32_t>(m.Names.size()) ? U(m.Names[static_cast<size_t>(n)])
                                                              : "(none)");
  if (kind == qkStreets || kind == qkStreetsInStreet) return DescribeTree(m.Streets, n);
  if (kind == qkRubrics || kind == qkRubricsInRubric) return DescribeTree(m.Rubrics, n);
  if (n <= 0 || n >= static_cast<int32_t>(m.Firms.size())) return std::to_string(n) + " (none)";
  const TFirmRec& f = m.Firms[static_cast<size_t>(n)];
  std::ostringstream out;
  out << "firm " << n << " ID " << f.ID << " parent " << f.Parent << " name "
      << U(f.Name ? m.Names[static_cast<size_t>(f.Name)] : "") << " upname "
      << U(f.Upname ? m.Names[static_cast<size_t>(f.Upname)] : "") << " rubric "
      << DescribeTree(m.Rubrics, f.Rubric) << "; street " << DescribeTree(m.Streets, f.Street)
      << "; region " << f.Region << " address " << f.Address;
  if (f.Address != 0) {
    const TAddressRec& a = m.Addresses[static_cast<size_t>(f.Address)];
    out << " (house " << U(a.House) << " map " << a.Map << " at " << a.X << "," << a.Y << ")";
  }
  out << " postcode " << f.Postcode
      << (f.Postcode ? U(m.Postcodes[static_cast<size_t>(f.Postcode)]) : "") << " box " << f.Postbox
      << " phones " << U(m.PhoneText(f)) << " codes";
  for (const TPhoneRec& p : f.Phones) out << " " << U(m.PhCodeTown[static_cast<size_t>(p.Code)]);
  out << " urls " << f.Urls.size() << " mails " << f.Mails.size() << " info " << f.Info;
  return out.str();
}

std::string ListOf(const TSet& s) {
  std::string out;
  for (const int32_t n : s) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

TSet Members(const TQueryResult& result) {
  TSet s;
  // A result without a set counts as empty, so the comparison does not depend on whether RunQuery
  // created one.
  if (!result.Records) return s;
  orb::TAbstractBitArray& bits = orb::BitsOf(*result.Records);
  // One entry more than the set has members, so the buffer is not empty when the count is 0. The
  // number returned by ListBits, not the size of the buffer, limits what is copied.
  std::vector<int32_t> list(static_cast<size_t>(bits.Count()) + 1);
  const int32_t n = bits.ListBits(list.data(), static_cast<int32_t>(list.size()));
  s.insert(list.begin(), list.begin() + n);
  return s;
}

class QueryModelTest : public fixture::DirectoryTest {};

TEST_F(QueryModelTest, RandomQueriesAgreeWithBruteForce) {
  int failures = 0;
  for (const uint32_t seed : {1u, 2u, 3u}) {
    // One generator serves the book and the queries, so changing how the book is made also changes
    // the queries of that seed.
    TRandom r(seed);
    const TModelBook m = MakeModel(r);
    // The seed is part of the name, which gives the three books separate paths.
    const std::string base = Path("book" + std::to_string(seed));
    fixture::WriteBook(base, [&](TvntContext& b) { WriteModel(b, m); });
    orb::OrbPtr<TvntContext> book = orb::OrbNew<TvntContext>(base, 0);
    const TModelEval model(m);
    const TPools pools = MakePools(m);

    int nonEmpty = 0;
    for (int i = 0; i < 260; ++i) {
      TQueryRec query = i < 200 ? RandomFirmQuery(r, m, pools) : RandomOtherQuery(r, pools);
      // Kept because RunQuery may change the telephone; the report has to show the query as it was
      // asked.
      const TQueryRec asked = query;
      TQueryRec modelQuery = query;  // the model changes it as RunQuery does
      bool expectedAnswer = true;
      const TSet expected = model.Run(modelQuery, expectedAnswer);
      TQueryResult result;
      const bool answer = RunQuery(*book, result, query);
      const TSet actual = Members(result);
      if (!expected.empty()) ++nonEmpty;
      // Count is checked against the members actually listed, so a right set with a wrong count
      // fails as well.
      if (answer == expectedAnswer && actual == expected &&
          result.Count == static_cast<int32_t>(actual.size()) && query.Phone == modelQuery.Phone)
        continue;
      // Counts the failure before it decides on the report. Beyond the eighth nothing is printed,
      // but the total at the end still includes it.
      if (++failures > 8) continue;  // the first few are enough to read
      std::ostringstream why;
      why << "seed " << seed << " query " << i << ": " << Describe(asked) << "\n";
      const TQueryRec& cleaned = modelQuery;  // the telephone without its dashes
      for (const std::string* text :
           {&asked.Name.Text, &asked.Rubric.Text, &asked.Street.Text, &asked.House, &cleaned.Phone,
            &asked.PostCode, &asked.PhoneCode})
        if (!text->empty()) why << "  terms" << TermsOf(*text) << "\n";
      if (query.Phone != modelQuery.Phone)
        why << "  phone after " << U(query.Phone) << " expected " << U(modelQuery.Phone) << "\n";
      why << "  answer " << answer << " expected " << expectedAnswer << ", count " << result.Count
          << "\n  expected " << ListOf(expected) << "\n  actual   " << ListOf(actual) << "\n";
      // The records in one of the two sets but not in the other. At most six are described, each
      // as missing from or extra in the result of RunQuery.
      TSet differ;
      std::set_symmetric_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                                    std::inserter(differ, differ.end()));
      int shown = 0;
      for (const int32_t n : differ) {
        if (++shown > 6) break;
        why << "  " << (expected.count(n) ? "missing " : "extra ")
            << DescribeRecord(m, asked.Kind, n) << "\n";
      }
      ADD_FAILURE() << why.str();
    }
    // The queries must be worth something: a good share of them find records.
    EXPECT_GT(nonEmpty, 100) << "seed " << seed;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zor
