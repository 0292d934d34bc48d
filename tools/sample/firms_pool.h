// The firms of the sample city before they are written into books: who they
// are (ID, name, head organisation), what they do (rubrics), where they are
// (address or street) and which of the three books list them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

constexpr int32_t kBookCount = 3;
constexpr int32_t kMaxRubricsPerFirm = 4;

struct TPoolFirm {
  uint32_t Id = 0;
  uint32_t Name = 0;      // index into TFirmPool::Names
  uint32_t HeadId = 0;    // parentID, 0 none
  uint32_t HeadName = 0;  // index into TFirmPool::Names + 1, 0 none
  uint32_t Address = 0;   // TAddress::Id, 0 none
  uint32_t Street = 0;    // TStreet::Id (the address's street when it has one), 0 none
  uint16_t Rubrics[kMaxRubricsPerFirm] = {0, 0, 0, 0};
  uint8_t RubricCount = 0;
  uint8_t Books = 0;  // bit b: listed in book b
  bool Head = false;  // has branches
};

struct TFirmPool {
  std::vector<TPoolFirm> Firms;      // ascending IDs
  std::vector<std::string> Names;    // distinct names, UTF-8
  std::vector<uint32_t> NameIds;     // dbName ID of Names[i]: alphabetical, the same in every book
  std::vector<uint8_t> StreetBooks;  // per TStreet::Id - 1: the books holding an ordinary street
  int64_t Records[kBookCount] = {0, 0, 0};
};

// Book 0 gets exactly `firms` records, books 1 and 2 about 2/5 and 3/20 of
// it, most of them firms of book 0 and some of their own.
TFirmPool MakeFirmPool(const TCity& city, uint64_t seed, int64_t firms);

// Records of a firm in a book: its rubrics that the book holds.
int32_t RecordsIn(const TPoolFirm& firm, int32_t book);

}  // namespace zor::sample
