// The texts of dictionary records, streets, addresses, post-office boxes,
// telephone codes and numbers, and metro stations, read from the current
// book (CurrentContext). A record number <= 0 or a record that cannot be
// read gives the empty text; nothing here raises for missing data.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

std::string NameText(int32_t rec);
std::string RubricText(int32_t rec);
std::string PostcodeText(int32_t rec);
// With shortForm the regions whose ID is 1 or 2 give "".
std::string RegionText(int32_t rec, bool shortForm);
std::string MapPlaceText(int32_t rec);
std::string AddressPosText(int32_t rec);
std::string AddressMoreText(int32_t rec);
std::string DescriptText(int32_t rec);
std::string DicTypeText(int32_t rec, bool lower);
std::string DicText(int32_t rec, int32_t& type);
std::string TimeText(int32_t rec);

// form 0: name without "^"; 1: "before[after]"; 2: the part before "^".
std::string StreetText(int32_t streetRec, int32_t& streetID, int32_t form, bool shortForm,
                       bool withRegion);
// The address of a building. With buildStreet the street is the address's own
// (form 2, with its region, in short form) and prefixText is not used;
// otherwise prefixText and streetText lead. linkLength: the length of the
// street-and-house part; posText: the address position text.
void AddressText(int32_t addressRec, const std::string& prefixText, std::string& text,
                 bool buildStreet, int32_t& linkLength, std::string& posText,
                 const std::string& streetText);
// postcodeRec 0 takes the box's own post code.
std::string PostBoxText(int32_t postboxRec, int32_t& postcodeRec);
std::string PhoneCodeText(int32_t phCodeRec, bool display);
std::string NumberWithExtension(int32_t number, const std::string& numberadd, bool display);
std::string StationText(int32_t stationRec, int32_t radius, int32_t direction);
// For the firm in the current book's dbCompany buffer (and the address read
// last into the dbAddress buffer).
std::string MetroListText(bool addressOnly);

}  // namespace zor
