// A directory book: three container files (.db1 tables, .db2 indexes, .db3)
// with the eighteen book tables and every index the searches and windows use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "directory/book_layout.h"
#include "directory/orb_base.h"
#include "directory/radius.h"
#include "engine/storage/context.h"

namespace zor {

constexpr int32_t kBookVersion = 6;
constexpr int32_t kVersionParam = 25;

// Index numbers of the computed indexes.
enum : uint8_t {
  inStreetName = 129,  // strStreetName, strRubricName, strName
  inCompanyFlags = 130,
  inCompanyPhone = 131,
  inCompanyName = 133,
};

// Flags of flagCompany.
enum : int32_t {
  flFax = 301,
  flAdvert = 302,
  flUrl = 310,
  flMail = 311,
  flInfo = 312,
};

// x in the low 16 bits, y in the high; x or y of 65536 or more (or below 0)
// raise a range error.
uint32_t PackPoint(int64_t x, int64_t y);
inline int32_t PointX(uint32_t point) {
  return static_cast<int32_t>(point & 0xFFFF);
}
inline int32_t PointY(uint32_t point) {
  return static_cast<int32_t>(point >> 16);
}

class TvntContext : public orb::TOneFileContextV01 {
  ORB_CLASS_DECL(TvntContext);

 public:
  // base: the path without extension. mode 0 (or -1) read-only; 6 writable,
  // every file started empty (the book compiler).
  TvntContext(const std::string& base, int32_t mode);

  std::string GetContSignature() override;  // "База ЗОР"
  void DefineSchema() override;

  const std::string& Base() const { return FBase; }

  TvntTable* dbCompany = nullptr;
  TvntTable* dbMap = nullptr;
  TvntTable* dbMapDescript = nullptr;
  TvntTable* dbPhCode = nullptr;
  TvntTable* dbPostcode = nullptr;
  TvntTable* dbRegion = nullptr;
  TvntTable* dbStreet = nullptr;
  TvntTable* dbAddressPos = nullptr;
  TvntTable* dbAddress = nullptr;
  TvntTable* dbDescript = nullptr;
  TvntTable* dbRubric = nullptr;
  TvntTable* dbName = nullptr;
  TvntTable* dbDicType = nullptr;
  TvntTable* dbDic = nullptr;
  TvntTable* dbTimeDic = nullptr;
  TvntTable* dbAddressMore = nullptr;
  TvntTable* dbPostBox = nullptr;
  TvntTable* dbDicRemarkType = nullptr;

  TvntRelationIndex* relCompanyName = nullptr;
  TvntRelationIndex* relCompanyPostcode = nullptr;
  TvntRelationIndex* relCompanyRegion = nullptr;
  TvntRelationIndex* relCompanyStreet = nullptr;
  TvntRelationIndex* relCompanyMetro = nullptr;
  TvntRelationIndex* relCompanyAddress = nullptr;
  TvntRelationIndex* relCompanyPostbox = nullptr;
  TvntRelationIndex* relCompanyRubric = nullptr;
  TvntRelationIndex* relDicTypeParent = nullptr;
  TvntRelationIndex* relDicType = nullptr;
  TvntRelationIndex* relCompanyDic = nullptr;
  TvntRelationIndex* relCompanyPhCode = nullptr;
  TvntRelationIndex* relStreetRegion = nullptr;
  TvntRelationIndex* relMapDescriptMap = nullptr;
  TvntRelationIndex* relStreetMap = nullptr;
  TvntRelationIndex* relStreetMetroDic = nullptr;
  TvntRelationIndex* relAddrMap = nullptr;
  TvntRelationIndex* relAddrStreet = nullptr;
  TvntRelationIndex* relAddrUpstreet = nullptr;
  TvntRelationIndex* relAddrMetro = nullptr;
  TvntRelationIndex* relRubricChilds = nullptr;
  TvntRelationIndex* relPostboxPostcode = nullptr;
  TvntStringIndex* strPhCodeCountry = nullptr;
  TvntStringIndex* strPhCodeTown = nullptr;
  TvntStringIndex* strPostcodeNo = nullptr;
  TvntStringIndex* strAddressHouse = nullptr;
  TvntStringIndex* strStreetName = nullptr;
  TvntStringIndex* strMapDescriptName = nullptr;
  TvntStringIndex* strRubricName = nullptr;
  TvntStringIndex* strName = nullptr;
  TvntStringIndex* strCompanyPhone = nullptr;
  TvntIntegerIndex* intDicTypeWhereOut = nullptr;
  TvntIntegerIndex* intStreetType = nullptr;
  TvntIntegerIndex* intRubricType = nullptr;
  TvntFlagIndex* flagCompany = nullptr;
  TvntUsualIndex* ordCompanyParent = nullptr;
  TvntUsualIndex* ordCompanyRubric = nullptr;
  TvntUsualIndex* ordCompanyAddress = nullptr;
  orb::TIntCasheV01* cacheAddressCoords = nullptr;
  orb::TIntCasheV01* cacheCompanyAddress = nullptr;

  // The addresses within r of (x, y) (map units of their own map; the map is
  // not tested here). A read-only book keeps its address points in memory
  // from the second search on; the first reads the coordinate cache.
  TBitIDRef AddressesInRadius(int32_t x, int32_t y, int32_t r);

 protected:
  // Checks or stores the schema version, then opens .db2 and .db3.
  void OpenFurther() override;

 private:
  std::string FBase;
  bool FMainExisted = false;  // the .db1 file was there before opening
  int32_t FRadiusSearches = 0;
  std::shared_ptr<TPointIndex> FAddressPoints;
};

// Key functions of the computed book indexes (exposed for tests and tools).
bool CompanyNameKeys(void* data, const uint8_t* record, int32_t k, int32_t& key);
bool CompanyFlags(void* data, const uint8_t* record, int32_t k, int32_t& flag);
bool CompanyPhoneText(void* data, const uint8_t* record, int32_t k, std::string& text);
bool StreetNameText(void* data, const uint8_t* record, int32_t k, std::string& text);
bool RubricNameText(void* data, const uint8_t* record, int32_t k, std::string& text);
bool NameKeyText(void* data, const uint8_t* record, int32_t k, std::string& text);

}  // namespace zor
