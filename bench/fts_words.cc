#include "bench/fts_words.h"

#include <sqlite3.h>

#include <cstdint>

#include "platform/cp1251.h"

namespace zor::bench {

namespace {

constexpr uint8_t kSmallYo = 0xB8;  // ё
constexpr uint8_t kSmallIe = 0xE5;  // е
constexpr size_t kMaxInput = 255;   // a short string
constexpr size_t kMaxJoined = 254;  // an indexed text: 255 bytes with its end mark

// The lowered byte of a word character, or 0 for a separator.
uint8_t WordByte(uint8_t c) {
  c = LowerCp1251(c);
  if (c == kSmallYo) return kSmallIe;
  const bool word = c == '%' || c == '&' || c == '\'' || (c >= '0' && c <= '9') || c == '@' ||
                    (c >= 'a' && c <= 'z') || c >= 0xE0;
  return word ? c : 0;
}

// The next character of UTF-8 text at `at` as a code page 1251 byte (0 for
// one the page lacks or a broken sequence); advances `at`.
uint8_t NextByte(std::string_view s, size_t& at) {
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  size_t length = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++at;
    return 0;
  }
  if (at + length > s.size()) {
    ++at;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<uint8_t>(s[at + i]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at += length;
  const int byte = Cp1251Byte(cp);
  return byte < 0 ? 0 : static_cast<uint8_t>(byte);
}

// FTS5 tokenizer callbacks; the tokenizer has no state.
int CreateTokenizer(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer*) {}

int Tokenize(Fts5Tokenizer*, void* context, int, const char* text, int length,
             int (*token)(void*, int, const char*, int, int, int)) {
  if (length < 0 || (length > 0 && !text)) return SQLITE_OK;
  // Tokens go to FTS5 in UTF-8: its prefix indexes count UTF-8 characters.
  for (const TFtsWord& w : IndexWords(std::string_view(text, static_cast<size_t>(length)))) {
    const std::string utf8 = Cp1251ToUtf8(w.Word);
    const int rc = token(context, 0, utf8.data(), static_cast<int>(utf8.size()), w.Begin, w.End);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

std::vector<TFtsWord> IndexWords(std::string_view utf8) {
  std::vector<TFtsWord> words;
  size_t joined = 0;  // bytes of the joined words so far
  size_t bytes = 0;   // code page bytes read
  size_t at = 0;
  TFtsWord current;
  bool full = false;
  auto finish = [&] {
    if (current.Word.empty()) return;
    words.push_back(std::move(current));
    current = TFtsWord();
  };
  while (at < utf8.size() && bytes < kMaxInput && !full) {
    const size_t begin = at;
    const uint8_t c = WordByte(NextByte(utf8, at));
    ++bytes;
    if (c == 0) {
      finish();
      continue;
    }
    if (current.Word.empty()) {
      const size_t start = joined == 0 ? 0 : joined + 1;
      if (start >= kMaxJoined) break;
      joined = start;
      current.Begin = static_cast<int>(begin);
    }
    current.Word.push_back(static_cast<char>(c));
    current.End = static_cast<int>(at);
    if (++joined >= kMaxJoined) full = true;
  }
  finish();
  return words;
}

std::string SubstringText(std::string_view utf8) {
  std::string text;
  for (const TFtsWord& w : IndexWords(utf8)) {
    text += Cp1251ToUtf8(w.Word);
    text += ' ';
  }
  return text;
}

bool RegisterWordTokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (!api || api->iVersion < 2) return false;
  static fts5_tokenizer tokenizer = {&CreateTokenizer, &DeleteTokenizer, &Tokenize};
  return api->xCreateTokenizer(api, "zorwords", nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

}  // namespace zor::bench
