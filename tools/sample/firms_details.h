// What a firm record tells besides name, rubric and address: telephones and
// faxes, web and mail addresses, additional information with remarks,
// opening hours, nearby metro, free remarks. Made from the firm's ID alone,
// so that all its records, in every book, agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sample/city.h"
#include "tools/sample/firms_dict.h"
#include "tools/sample/firms_pool.h"

namespace zor::sample {

struct TPhoneEntry {
  uint8_t Type = 1;    // 2 fax, 1 telephone
  uint16_t Code = 1;   // dbPhCode
  int64_t Number = 0;  // 0: the number is Text
  std::string Text;    // numberadd: the extension, or with Number 0 "number^extension"
  uint16_t Descript = 0;
};

struct TLinkEntry {
  std::string Addr;
  uint16_t Descript = 0;
};

struct TDicRemarkEntry {
  uint8_t Index = 0;  // position of the Dic entry, from 1
  uint8_t Type = 0;   // dbDicRemarkType
  std::string Text;
};

struct TFirmDetails {
  std::vector<TPhoneEntry> Phones;
  std::vector<TLinkEntry> Urls, Mails;
  std::vector<uint16_t> Dic;
  std::vector<TDicRemarkEntry> DicRemarks;
  std::vector<uint16_t> Times;
  std::vector<TMetroNear> Metro;
  uint32_t AddressMore = 0;  // dbAddressMore (TCity::AddressMores)
  uint32_t PostBox = 0;      // dbPostBox (TCity::PostBoxes)
  std::string Remark, KeyWords;
  int32_t LastUpdate = 0;
};

class TDetailMaker {
 public:
  TDetailMaker(const TCity& city, const TDictionaries& dictionaries, uint64_t seed);
  // The details of a firm with that (UTF-8) name.
  void Make(const TPoolFirm& firm, const std::string& name, TFirmDetails& out) const;
  // A telephone as the firm rows show it: "(812) 123-4567 доб.12".
  std::string DisplayText(const TPhoneEntry& phone) const;

 private:
  const TCity& FCity;
  const TDictionaries& FDictionaries;
  uint64_t FSeed;
  std::string FCityLatin;
  std::vector<int32_t> FExchanges;            // four 3-digit exchanges per cell of an 8 x 8 grid
  std::vector<std::vector<uint32_t>> FBoxes;  // post boxes per TPostcode::Id - 1
};

}  // namespace zor::sample
