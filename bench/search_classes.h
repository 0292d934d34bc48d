// The query classes of the search benchmark: firm searches of the search
// window on a book made by zor-sample, each a query record for RunQuery (and
// the same record for the SQLite side).
#pragma once

#include <string>
#include <vector>

#include "directory/book_context.h"
#include "directory/query.h"

namespace zor::bench {

struct TSearchClass {
  std::string Name;  // row label, UTF-8
  TQueryRec Query;   // texts in code page 1251
};

// The classes on this book: words, rubric IDs, a street with a house, a
// telephone, a post code and a radius centre chosen from what the sample
// generator writes, so that every class finds firms at any --firms scale.
std::vector<TSearchClass> SearchClasses(TvntContext& book);

// The firm records RunQuery finds for the query, ascending.
std::vector<int32_t> OurFirmRecords(TvntContext& book, const TQueryRec& query);
// Their firm IDs, ascending, each once.
std::vector<int32_t> OurFirmIds(TvntContext& book, const std::vector<int32_t>& records);

}  // namespace zor::bench
