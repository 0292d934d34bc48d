// The reference base: telephone codes of countries and towns, the national
// post-code directory and the photographs of buildings.
#pragma once

#include <cstdint>
#include <string>

#include "directory/orb_base.h"
#include "engine/storage/context.h"

namespace zor {

constexpr int32_t kReferenceVersion = 8;

namespace ref {
enum : uint8_t {
  tnCountry = 10,  // the table keeps the name dbCompany
  tnState = 11,
  tnTown = 12,
  tnPostCode = 13,
  tnPostTown = 14,
  tnPostType = 15,
  tnPost2Street = 16,
  tnPostStreet = 17,
  tnFoto = 18,
  tnTarifZone = 19,
};
namespace country {
constexpr int32_t kSize = 118, kId = 0, kName = 1, kPhCode = 102;  // u8, str 101, str 16
}
namespace state {
constexpr int32_t kSize = 104, kId = 0, kCountryRec = 2, kName = 3;  // u16, u8, str 101
}
namespace tarifzone {
constexpr int32_t kSize = 31, kName = 0;  // str 31
}
namespace town {
// u8, u16, str 256, str 256, str 71, u8
constexpr int32_t kSize = 587, kCountryRec = 0, kStateRec = 1, kName = 3, kPhCode = 259,
                  kInfoPhone = 515, kTarifZone = 586;
}  // namespace town
namespace postcode {
// u16, u16, u8, i32, i32, i32, str 61
constexpr int32_t kSize = 78, kId = 0, kPostTownRec = 2, kPostTypeRec = 4, kPostCodeNo = 5,
                  kPostCodeParent = 9, kPostCodeOld = 13, kName = 17;
}  // namespace postcode
namespace posttown {
// u16, u16, str 256, i32, i32
constexpr int32_t kSize = 268, kId = 0, kStateRec = 2, kName = 4, kPostCodeMin = 260,
                  kPostCodeMax = 264;
}  // namespace posttown
namespace posttype {
constexpr int32_t kSize = 62, kId = 0, kName = 1;  // u8, str 61
}
namespace post2street {
constexpr int32_t kSize = 135, kPostCodeNo = 0, kPostStreetRec = 4,
                  kHouses = 6;  // i32, u16, str 129
}
namespace poststreet {
constexpr int32_t kSize = 258, kId = 0, kName = 2;  // u16, str 256
}
namespace foto {
constexpr int32_t kSize = 135, kId = 0, kName = 2, kMapID = 130,
                  kCoords = 131;  // u16, str 128, u8, i32
}
}  // namespace ref

// Index numbers of the computed reference indexes.
enum : uint8_t {
  inPostCodeNo = 129,  // also strPost2StreetCode
  inPostCodeOld = 130,
};

// The decimal digits of the value; 0 gives ""; exactly 7 digits read ddd-dddd.
std::string NumberText(int64_t value);

class TphContext : public orb::TOneFileContextV01 {
  ORB_CLASS_DECL(TphContext);

 public:
  // As a book: mode 0 (or -1) read-only, 6 writable from empty.
  TphContext(const std::string& base, int32_t mode);

  std::string GetContSignature() override;  // "База дополнений для ЗОР"
  void DefineSchema() override;

  // Sets HomeCountry to the record of the country whose Id is 1.
  bool FindHomeCountry();
  // Texts of a post town (a negative record reuses the last one read).
  void PostTownText(int32_t postTownRec, std::string& country, std::string& state,
                    std::string& full, std::string& town);
  TBitIDRef FindPostCodes(const std::string& codeText, const std::string& stateText,
                          const std::string& townText);
  TBitIDRef FotosInRadius(int32_t x, int32_t y, int32_t r);

  int32_t HomeCountry = 0;

  TvntTable* dbCompany = nullptr;  // countries
  TvntTable* dbState = nullptr;
  TvntTable* dbTarifZone = nullptr;
  TvntTable* dbTown = nullptr;
  TvntTable* dbPostCode = nullptr;
  TvntTable* dbPostTown = nullptr;
  TvntTable* dbPostType = nullptr;
  TvntTable* dbPost2Street = nullptr;
  TvntTable* dbPostStreet = nullptr;
  TvntTable* dbFoto = nullptr;

  TvntRelationIndex* relStateCountry = nullptr;
  TvntRelationIndex* relTownCountry = nullptr;
  TvntRelationIndex* relTownState = nullptr;
  TvntRelationIndex* relPostCodeTown = nullptr;
  TvntRelationIndex* relPostTownState = nullptr;
  TvntRelationIndex* relPost2StreetStreet = nullptr;
  TvntStringIndex* strCountryName = nullptr;
  TvntStringIndex* strCountryPhCode = nullptr;
  TvntStringIndex* strStateName = nullptr;
  TvntStringIndex* strTownName = nullptr;
  TvntStringIndex* strTownPhCode = nullptr;
  TvntStringIndex* strPostTownName = nullptr;
  TvntStringIndex* strPostStreetName = nullptr;
  TvntStringIndex* strPostCodeNo = nullptr;
  TvntStringIndex* strPostCodeOld = nullptr;
  TvntIntegerIndex* intPostCodeParent = nullptr;
  TvntStringIndex* strPost2StreetCode = nullptr;
  orb::TIntCasheV01* cachePostCodeTown = nullptr;
  orb::TIntCasheV01* cachePost2StreetStreet = nullptr;
  TvntStringIndex* strFotoName = nullptr;
  TvntIntegerIndex* intFotoMap = nullptr;
  orb::TIntCasheV01* cacheFotoCoords = nullptr;

 protected:
  void OpenFurther() override;

 private:
  std::string FBase;
  bool FMainExisted = false;  // the .db1 file was there before opening
};

}  // namespace zor
