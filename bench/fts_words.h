// The word rule of our word indexes as an FTS5 tokenizer for SQLite: UTF-8
// text lowered, ё read as е, tokens the runs of word characters (handed to
// FTS5 in UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zor::bench {

// Registers the tokenizer "zorwords" on the connection; false when FTS5 is
// missing.
bool RegisterWordTokenizer(sqlite3* db);

// One word of a text: its bytes in code page 1251, lowered, ё as е, and where
// it lies in the UTF-8 input.
struct TFtsWord {
  std::string Word;
  int Begin = 0;
  int End = 0;
};

// The words a word index takes from a UTF-8 text: the text read as code page
// 1251 (a character the page lacks or a broken sequence separates words),
// its first 255 bytes, runs of word characters, and the joined words (one
// separator byte between two) cut to 254 bytes as an indexed text is cut.
std::vector<TFtsWord> IndexWords(std::string_view utf8);
// The same words joined for the substring tables: each word in UTF-8
// followed by one blank, so that "x " finds the words ending in x.
std::string SubstringText(std::string_view utf8);

}  // namespace zor::bench
