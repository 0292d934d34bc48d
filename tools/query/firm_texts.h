// The texts zor-query prints for a record of a result: for a firm its full
// name, address, rubric, telephones, faxes, web and e-mail addresses, built
// with the directory's text routines as the result list builds them; for the
// other query kinds the record's name. Texts are code page 1251.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/book_context.h"

namespace zor::query_cli {

struct TFirmTexts {
  int32_t ID = 0;
  int32_t NRec = 0;
  std::string Name;     // the head organisation's name joined with the firm's
  std::string Address;  // post code, region, street, house, position, more, box
  std::string Rubric;
  std::vector<std::string> Phones, Faxes, Web, Mail;  // each with its description
};

// The firm record nRec of the current book; false when it cannot be read.
bool FirmTexts(TvntContext& book, int32_t nRec, TFirmTexts& texts);

struct TListTexts {
  int32_t ID = 0;
  int32_t NRec = 0;
  std::string Name;
};

// A record of the table that a list kind (qkNames .. qkRubricsInRubric)
// answers with; false when it cannot be read.
bool ListTexts(TvntContext& book, uint8_t kind, int32_t nRec, TListTexts& texts);

}  // namespace zor::query_cli
