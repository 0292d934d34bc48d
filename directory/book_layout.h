// Record layouts of the book tables: table numbers, record sizes and field
// offsets in the unpacked record buffer. Array offsets are those of the first
// element (the count byte precedes it). The context checks the sizes against
// the compiled declarations when a book opens.
#pragma once

#include <cstdint>

#include "directory/record_view.h"

namespace zor::book {

// Table numbers (the tags of record sets).
enum : uint8_t {
  tnCompany = 10,
  tnMap = 20,
  tnMapDescript = 21,
  tnPhCode = 22,
  tnPostcode = 23,
  tnRegion = 24,
  tnStreet = 25,
  tnAddressPos = 26,
  tnAddress = 27,
  tnDescript = 29,
  tnRubric = 30,
  tnName = 31,
  tnDicType = 32,
  tnDic = 33,
  tnTimeDic = 34,
  tnAddressMore = 35,
  tnPostBox = 36,
  tnDicRemarkType = 40,
};

namespace company {
constexpr int32_t kSize = 7706;
constexpr int32_t kID = 0;
constexpr int32_t kParentID = 4;
constexpr int32_t kUpnameRec = 8;
constexpr int32_t kNameRec = 12;
constexpr int32_t kPostcodeRec = 16;     // u16
constexpr int32_t kRegionRec = 18;       // u8
constexpr int32_t kStreetRec = 19;       // u16
constexpr int32_t kAddressRec = 21;      // i32
constexpr int32_t kAddressmoreRec = 25;  // u16
constexpr int32_t kPostboxRec = 27;      // u16
constexpr int32_t kRubricRec = 29;       // u16
constexpr TArrayField kPhFax{32, 30, 32};
constexpr int32_t kPhNumberType = 0;  // u8, 2 = fax
constexpr int32_t kPhCodeRec = 1;     // u16
constexpr int32_t kPhNumber = 3;      // i32
constexpr int32_t kPhNumberadd = 7;   // str 21
constexpr int32_t kPhNumberaddSlot = 21;
constexpr int32_t kPhDescriptRec = 28;  // u16
constexpr TArrayField kUrl{993, 63, 10};
constexpr TArrayField kMail{1624, 63, 10};
constexpr int32_t kLinkAddr = 0;  // str 61
constexpr int32_t kLinkAddrSlot = 61;
constexpr int32_t kLinkDescriptRec = 61;  // u16
constexpr TArrayField kDic{2255, 2, 64};  // u16 elements
constexpr TArrayField kDicRemark{2384, 73, 64};
constexpr int32_t kRemarkDicIndex = 0;  // u8
constexpr int32_t kRemarkTypeRec = 1;   // u8
constexpr int32_t kRemarkText = 2;      // str 71
constexpr int32_t kRemarkTextSlot = 71;
constexpr TArrayField kTimeDic{7057, 2, 16};  // u16 elements
constexpr TArrayField kMetro{7090, 6, 16};
constexpr int32_t kMetroRec = 0;        // u16
constexpr int32_t kMetroRadius = 2;     // u16
constexpr int32_t kMetroGroup = 4;      // u8
constexpr int32_t kMetroDirect = 5;     // u8
constexpr int32_t kOrderByAddr = 7186;  // i32
constexpr int32_t kInfoByte = 7190;     // u8
constexpr int32_t kImageNo = 7191;      // u8
constexpr int32_t kLastUpdate = 7192;   // u16
constexpr int32_t kKeyWords = 7194;     // str 256
constexpr int32_t kRemark = 7450;       // str 256
}  // namespace company

namespace map {
constexpr int32_t kSize = 171;
constexpr int32_t kID = 0;          // u8
constexpr int32_t kScaleX = 1;      // f64
constexpr int32_t kScaleY = 9;      // f64
constexpr int32_t kOffsetX = 17;    // i32
constexpr int32_t kOffsetY = 21;    // i32
constexpr int32_t kOrbKoeffX = 25;  // u16
constexpr int32_t kOrbKoeffY = 27;  // u16
constexpr int32_t kMapPath = 29;    // str 71
constexpr int32_t kDescript = 100;  // str 71
}  // namespace map

namespace mapdescript {
constexpr int32_t kSize = 76;
constexpr int32_t kMapRec = 0;   // u8
constexpr int32_t kName = 1;     // str 71
constexpr int32_t kCoordX = 72;  // u16
constexpr int32_t kCoordY = 74;  // u16
}  // namespace mapdescript

namespace phcode {
constexpr int32_t kSize = 50;
constexpr int32_t kID = 0;           // u16
constexpr int32_t kCodeCountry = 2;  // str 16
constexpr int32_t kCodeTown = 18;    // str 16
constexpr int32_t kCodeLocal = 34;   // str 16
constexpr int32_t kCodeSlot = 16;
}  // namespace phcode

namespace postcode {
constexpr int32_t kSize = 42;
constexpr int32_t kID = 0;             // u16
constexpr int32_t kPostcodeNo = 2;     // str 9
constexpr int32_t kPostcodeMore = 11;  // str 31
}  // namespace postcode

namespace region {
constexpr int32_t kSize = 76;
constexpr int32_t kID = 0;          // u8
constexpr int32_t kName = 1;        // str 71
constexpr int32_t kHowChilds = 72;  // i32
}  // namespace region

namespace street {
constexpr int32_t kSize = 782;
constexpr int32_t kID = 0;                   // u16
constexpr int32_t kName = 2;                 // str 256
constexpr int32_t kHowChilds = 258;          // i32
constexpr int32_t kStreetType = 262;         // u8
constexpr TArrayField kChilds{264, 2, 255};  // u16 elements
constexpr int32_t kRegionRec = 774;          // u8
constexpr int32_t kMapRec = 775;             // u8
constexpr int32_t kCoordX = 776;             // u16
constexpr int32_t kCoordY = 778;             // u16
constexpr int32_t kMetroDicRec = 780;        // u16
}  // namespace street

namespace addresspos {
constexpr int32_t kSize = 73;
constexpr int32_t kID = 0;    // u16
constexpr int32_t kName = 2;  // str 71
}  // namespace addresspos

namespace address {
constexpr int32_t kSize = 199;
constexpr int32_t kID = 0;           // i32
constexpr int32_t kStreetRec = 4;    // u16
constexpr int32_t kStreetMore = 6;   // str 31
constexpr int32_t kHouse = 37;       // str 11
constexpr int32_t kFraction = 48;    // str 11
constexpr int32_t kBuilding = 59;    // str 11
constexpr int32_t kStroen = 70;      // str 11
constexpr int32_t kPossession = 81;  // str 11
constexpr int32_t kPartSlot = 11;
constexpr int32_t kAddressposRec = 92;     // u16
constexpr int32_t kUpstreetRec = 94;       // u16
constexpr int32_t kMapRec = 96;            // u8
constexpr int32_t kCoords = 97;            // i32 packed point
constexpr int32_t kCoordType = 101;        // u8
constexpr TArrayField kMetro{103, 6, 16};  // sub-fields as company::kMetro*
}  // namespace address

namespace descript {
constexpr int32_t kSize = 73;
constexpr int32_t kID = 0;    // u16
constexpr int32_t kName = 2;  // str 71
}  // namespace descript

namespace rubric {
constexpr int32_t kSize = 774;
constexpr int32_t kID = 0;                   // u16
constexpr int32_t kName = 2;                 // str 256
constexpr int32_t kHowChilds = 258;          // i32
constexpr int32_t kRubricType = 262;         // u8
constexpr TArrayField kChilds{264, 2, 255};  // u16 elements
}  // namespace rubric

namespace name {
constexpr int32_t kSize = 264;
constexpr int32_t kID = 0;           // i32
constexpr int32_t kName = 4;         // str 256
constexpr int32_t kHowChilds = 260;  // i32
}  // namespace name

namespace dictype {
constexpr int32_t kSize = 263;
constexpr int32_t kID = 0;           // u8
constexpr int32_t kDicTypeRec = 1;   // u8
constexpr int32_t kName = 2;         // str 256
constexpr int32_t kHowChilds = 258;  // i32
constexpr int32_t kWhereOut = 262;   // u8
}  // namespace dictype

namespace dic {
constexpr int32_t kSize = 263;
constexpr int32_t kID = 0;            // u16
constexpr int32_t kName = 2;          // str 256
constexpr int32_t kHowChilds = 258;   // i32
constexpr int32_t kDicTypeRec = 262;  // u8
}  // namespace dic

namespace timedic {
constexpr int32_t kSize = 73;
constexpr int32_t kID = 0;            // u16
constexpr int32_t kTimeDescript = 2;  // str 71
}  // namespace timedic

namespace addressmore {
constexpr int32_t kSize = 73;
constexpr int32_t kID = 0;    // u16
constexpr int32_t kName = 2;  // str 71
}  // namespace addressmore

namespace postbox {
constexpr int32_t kSize = 75;
constexpr int32_t kID = 0;           // u16
constexpr int32_t kPostcodeRec = 2;  // u16
constexpr int32_t kPostBoxNo = 4;    // str 71
}  // namespace postbox

namespace dicremarktype {
constexpr int32_t kSize = 257;
constexpr int32_t kID = 0;        // u8
constexpr int32_t kDescript = 1;  // str 256
}  // namespace dicremarktype

// Short-string slot sizes by their declared size.
constexpr int32_t kSlot9 = 9;
constexpr int32_t kSlot11 = 11;
constexpr int32_t kSlot31 = 31;
constexpr int32_t kSlot71 = 71;
constexpr int32_t kSlot256 = 256;

}  // namespace zor::book
