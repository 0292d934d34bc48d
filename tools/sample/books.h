// The three book sources of the sample city (zor0, zor1, zor2): rubrics,
// firm names, firms with all their fields, and through geo_tables and maps
// the geographic and map tables of each book.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sample/city.h"

namespace zor::sample {

struct TBooksOptions {
  uint64_t Seed = 1;
  int64_t Firms = 20000;  // firm records of book 0; books 1 and 2 get about 2/5 and 3/20
};

// A firm with an advert (infoByte bit 1) and its picture number.
struct TAdvertFirm {
  int32_t Book = 0;  // 0, 1, 2
  uint32_t Id = 0;   // the firm's ID
  uint32_t ImageNo = 0;
  std::string Name;  // UTF-8, for drawing the picture
  std::string Rubric;
  std::string Phone;
};

struct TBooksResult {
  std::vector<TAdvertFirm> Adverts;
  int64_t Firms[3] = {0, 0, 0};  // dbCompany records per book
};

// Address points the city needs for that many firm records in book 0.
int64_t AddressesFor(int64_t firms);

// Writes sourceRoot/zor0, zor1 and zor2 (created when missing; table files
// replaced). Throws std::runtime_error.
TBooksResult WriteBooks(const TCity& city, const TBooksOptions& options,
                        const std::filesystem::path& sourceRoot);

}  // namespace zor::sample
