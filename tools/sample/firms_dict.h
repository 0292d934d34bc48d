// The small dictionaries the firms of the sample city point into: kinds and
// values of additional information with their remark templates, opening
// hours, descriptions of numbers and addresses, telephone codes and free
// remarks. The same in every book, so their IDs agree between books.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zor::sample {

// Kinds whose values rows never show (they are searched only).
constexpr uint8_t kHiddenInfoKind = 18;

struct TInfoKind {
  uint8_t Id = 0;
  uint8_t Parent = 0;
  std::string Name;
  uint8_t WhereOut = 0;
};

struct TInfoValue {
  uint16_t Id = 0;
  uint8_t Kind = 0;
  std::string Name;
  uint8_t RemarkType = 0;            // dbDicRemarkType of its remarks, 0: none
  std::vector<std::string> Remarks;  // remark texts ("+" separates the values)
};

// Opening hours by the kind of place.
enum class TSchedule : uint8_t { kOffice, kShop, kFood, kPublic, kMuseum, kExtra, kNonstop };

struct TTimeText {
  uint16_t Id = 0;
  TSchedule Schedule = TSchedule::kOffice;
  std::string Text;
};

enum class TDescriptUse : uint8_t { kPhone, kWeb, kMail, kFax };

struct TDescript {
  uint16_t Id = 0;
  TDescriptUse Use = TDescriptUse::kPhone;
  std::string Name;
  // Where it fits: R shops and services, O offices, P public bodies,
  // I industry, F restaurants, H hotels and travel, M medicine; * anywhere.
  std::string Places;
};

// What a telephone code is for.
enum class TCodeKind : uint8_t { kHome, kFederal, kMobile, kTollFree, kTown, kForeign };

struct TPhoneCode {
  uint16_t Id = 0;
  TCodeKind Kind = TCodeKind::kHome;
  std::string Country, Town;
  int32_t Digits = 7;  // length of local numbers
};

struct TDictionaries {
  std::vector<TInfoKind> Kinds;              // Id ascending (1 ..)
  std::vector<TInfoValue> Values;            // Id ascending (1 ..), grouped by kind
  std::vector<std::string> RemarkTemplates;  // dbDicRemarkType 1 ..
  std::vector<TTimeText> Times;
  std::vector<TDescript> Descripts;
  std::vector<TPhoneCode> Codes;  // Codes[0] is the home town
  std::vector<std::string> FreeRemarks;
  // Values of a kind, in Id order.
  std::vector<uint16_t> ValuesOf(uint8_t kind) const;
  std::vector<uint16_t> TimesOf(TSchedule schedule) const;
  // Descriptions of the use that fit the place letter (see TDescript).
  std::vector<uint16_t> DescriptsOf(TDescriptUse use, char place) const;
  std::vector<uint16_t> CodesOf(TCodeKind kind) const;
};

// The dictionaries with the home town's telephone code.
TDictionaries MakeDictionaries(const std::string& homeCode);

// dbDicType, dbDic, dbDicRemarkType, dbTimeDic, dbDescript and dbPhCode.
void WriteDictionaries(const TDictionaries& dictionaries, const std::filesystem::path& bookDir);

}  // namespace zor::sample
