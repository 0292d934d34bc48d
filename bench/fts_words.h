// The word rule of our word indexes as an FTS5 tokenizer for SQLite: UTF-8
// text lowered, ё read as е, tokens the runs of word characters.
#pragma once

struct sqlite3;

namespace zor::bench {

// Registers the tokenizer "zorwords" on the connection; false when FTS5 is
// missing.
bool RegisterWordTokenizer(sqlite3* db);

}  // namespace zor::bench
