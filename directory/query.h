// Query evaluation: the search conditions of a window turned into a set of
// records of one book table, and the helpers that convert identifier lists,
// expand street and rubric trees and find addresses by position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/book_context.h"

namespace zor {

// A pair of texts for names, rubrics and streets: typed words, or chosen
// record numbers ("5,7,12"), which take precedence.
struct tRecQuery {
  std::string Text;
  std::string IDs;
};

// Query kinds.
enum : uint8_t {
  qkFirms = 1,
  qkNames = 2,
  qkRegions = 3,
  qkStreets = 4,
  qkStreetsInStreet = 5,
  qkRubrics = 6,
  qkRubricsInRubric = 7,
};

struct TQueryRec {
  uint8_t Kind = qkFirms;
  int32_t FirmID = 0;
  int16_t RubricFilter = 0;
  uint16_t RubricID = 0;
  tRecQuery Name;
  tRecQuery Rubric;
  uint8_t NameInRubrics = 0;
  std::string DicTypeIDs;
  std::string DicIDs;
  uint8_t RegionID = 0;
  uint16_t StreetID = 0;
  tRecQuery Street;
  // Short strings: only their first 255 bytes count.
  std::string House;
  std::string Phone;
  std::string PhoneCode;
  std::string PostCode;
  uint8_t NeedMail = 0;
  uint8_t NeedWeb = 0;
  uint8_t NeedFax = 0;
  uint8_t MapID = 0;
  uint8_t MapUnit = 0;
  int32_t CenterX = 0;
  int32_t CenterY = 0;
  int32_t Radius = 0;
};

struct TQueryResult {
  int32_t Count = 0;
  TBitIDRef Records;  // created by RunQuery when absent
};

using TCoordRecArray = std::vector<uint32_t>;

// Evaluates the query into result (never throws for any query text). False
// only when a radius is given without a map; the result is then what the
// earlier conditions left.
bool RunQuery(TvntContext& context, TQueryResult& result, TQueryRec& query,
              orb::TProgressFn progress = nullptr, void* progressData = nullptr);

// result <- result u cond while result.Count is 0, else result n cond; an
// empty or null cond clears it. Updates Count.
void AndInto(TQueryResult& result, const TBitIDRef& cond);

// Record numbers of `table` from a separated list (non-numbers count as 0 and
// are skipped). With lookUpIDs the pieces are IDs: dbCompany takes every
// record with that ID, other tables FindByID. limit > 0 takes the first
// pieces only. Tagged with the table.
TBitIDRef IdListToSet(TvntContext& context, TvntTable& table, const std::string& text,
                      bool lookUpIDs = false, char separator = ',', int32_t limit = 0);
// Consumes the set (it is empty afterwards): the record numbers, or with a
// table each record's ID (dbRubric, dbStreet, dbName, dbCompany; 0 for the
// others), joined by ",", each value once, zeros left out.
std::string SetToIdList(TvntContext& context, orb::TAbstractBitArray& set,
                        TvntTable* table = nullptr);
// Puts the first count values into the set, creating it when null.
void AddIds(TBitIDRef& set, int32_t count, const uint16_t* values);
// Adds the record and its Childs (dbStreet, dbRubric; expanded to depth 9
// for groups); other tables add the record only.
void AddSubtree(TvntContext& context, orb::TAbstractBitArray& set, TvntTable& table, int32_t record,
                int32_t depth = 0);
TBitIDRef AddressesInRadius(TvntContext& context, int32_t x, int32_t y, int32_t r);
TBitIDRef FirmAddressesOnMap(TvntContext& context, orb::TAbstractBitArray& firms, int32_t mapID);
void FirmMapPoints(TvntContext& context, orb::TAbstractBitArray& firms, int32_t mapID,
                   TCoordRecArray& points);
uint32_t FirmCoords(TvntContext& context, int32_t firmRecNo);
// Kind 4: the first street of type 3; kind 6: the first rubric of type 3; else 0.
int32_t FirstOfType(TvntContext& context, int32_t kind);

}  // namespace zor
