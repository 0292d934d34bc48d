// The comparison side of the search benchmark: a book's source folder loaded
// into an SQLite database with FTS5 word tables, and the search conditions of
// a query record evaluated there in SQL.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "directory/query.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zor::bench {

// Builds `path` (replaced when present) from a book source folder
// (dbCompany.jsonl, dbName.jsonl, ...). Throws std::runtime_error with the
// file and line on unreadable input.
void BuildSqliteBook(const std::string& sourceDir, const std::string& path);
// The same for the reference base's source folder.
void BuildSqliteReference(const std::string& sourceDir, const std::string& path);

// A database made by BuildSqliteBook, opened read-only.
class TSqliteBook {
 public:
  explicit TSqliteBook(const std::string& path);
  ~TSqliteBook();
  TSqliteBook(const TSqliteBook&) = delete;
  TSqliteBook& operator=(const TSqliteBook&) = delete;

  // The firm records (dbCompany record numbers) a firm search (Kind 1) with
  // these conditions finds, ascending. The word conditions receive the terms
  // exactly as ParseQueryWords and ParseTerm make them. Throws
  // std::runtime_error for a condition it does not carry out.
  std::vector<int32_t> FirmRecords(const TQueryRec& query);
  // The firm IDs of those records, ascending, each once.
  std::vector<int32_t> FirmIds(const std::vector<int32_t>& records);
  // The SQL FirmRecords runs for the query (for the report and debugging).
  std::string Sql(const TQueryRec& query);

  sqlite3* Db() { return FDb; }

 private:
  // The statement of the SQL text, prepared once per connection.
  sqlite3_stmt* Prepared(const std::string& sql);

  sqlite3* FDb = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> FStatements;
};

// A database made by BuildSqliteReference (every table of the reference
// source, with word tables for its word-indexed fields, B-tree indexes for
// its relations and sorted fields and an R*Tree of photograph positions),
// opened read-only. TownsOfCountryCode answers the open-to-first-answer
// figure.
class TSqliteReference {
 public:
  explicit TSqliteReference(const std::string& path);
  ~TSqliteReference();
  TSqliteReference(const TSqliteReference&) = delete;
  TSqliteReference& operator=(const TSqliteReference&) = delete;

  // Number of towns whose country has the code (word search on the code).
  int64_t TownsOfCountryCode(const std::string& code);
  // Town records (ascending) whose name matches a word query (code page
  // 1251, read as the firm-name condition reads it).
  std::vector<int32_t> TownsNamed(const std::string& text);
  // Post-office records whose post code, as its digits, matches a word query.
  std::vector<int32_t> PostOfficesOfCode(const std::string& text);

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace zor::bench
