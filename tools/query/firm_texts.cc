/*
 * Builds the printable texts of one record of a query result. FirmTexts reads a firm, copies its
 * record and passes the copy to helpers, which hand the record numbers in it to the directory's
 * text routines and join the parts. ListTexts does the same in short form for the list kinds. The
 * text routines get no book argument, so the book passed in has to be the current one.
 */
#include "tools/query/firm_texts.h"

#include <vector>

#include "directory/book_layout.h"
#include "directory/query.h"
#include "directory/record_view.h"
#include "directory/text_format.h"
#include "directory/text_utils.h"

namespace zor::query_cli {

namespace {

namespace c = book::company;

// A telephone or fax entry: code, number with extension, description.
std::string PhoneText(const uint8_t* element) {
  std::string text = PhoneCodeText(GetU16(element, c::kPhCodeRec), true);
  Join(text,
       NumberWithExtension(GetI32(element, c::kPhNumber),
                           GetStr(element, c::kPhNumberadd, c::kPhNumberaddSlot), true),
       " ");
  Join(text, DescriptText(GetU16(element, c::kPhDescriptRec)), " - ");
  return text;
}

std::vector<std::string> LinkTexts(const uint8_t* firm, const TArrayField& field) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < field.Count(firm); ++i) {
    const uint8_t* element = firm + field.Element(i);
    std::string text = GetStr(element, c::kLinkAddr, c::kLinkAddrSlot);
    // An element without an address gives no entry, so its description is not printed alone.
    if (text.empty()) continue;
    Join(text, DescriptText(GetU16(element, c::kLinkDescriptRec)), " - ");
    texts.push_back(text);
  }
  return texts;
}

std::string FullName(const uint8_t* firm) {
  std::string name = NameText(GetI32(firm, c::kUpnameRec));
  const std::string own = NameText(GetI32(firm, c::kNameRec));
  // The first character of the firm's own name picks the separator: "/..." is joined directly,
  // "(..." after a blank, other names after "; ".
  const char* separator = "; ";
  if (!own.empty() && own[0] == '/') separator = "";
  if (!own.empty() && own[0] == '(') separator = " ";
  Join(name, own, separator);
  return name;
}

std::string AddressOf(const uint8_t* firm) {
  int32_t streetId = 0;
  const std::string region = RegionText(GetU8(firm, c::kRegionRec), false);
  const std::string street = StreetText(GetU16(firm, c::kStreetRec), streetId, 2, false, false);
  std::string address;
  std::string position;
  int32_t linkLength = 0;
  // Region and street are made first because AddressText takes both as input.
  AddressText(GetI32(firm, c::kAddressRec), region, address, false, linkLength, position, street);
  AppendPart(address, position);
  AppendPart(address, AddressMoreText(GetU16(firm, c::kAddressmoreRec)));
  int32_t postcodeRec = GetU16(firm, c::kPostcodeRec);
  Join(address, PostBoxText(GetU16(firm, c::kPostboxRec), postcodeRec), "; ");
  Join(address, PostcodeText(postcodeRec), ", ", true);
  return address;
}

}  // namespace

bool FirmTexts(TvntContext& book, int32_t nRec, TFirmTexts& texts) {
  // Cleared first, so that the lists of an earlier call do not pile up and a failed read leaves an
  // empty result with NRec 0.
  texts = TFirmTexts();
  if (!book.dbCompany->Read(nRec)) return false;
  // The text routines read other tables; keep a copy of the firm.
  const std::vector<uint8_t> record(book.dbCompany->Buffer(), book.dbCompany->Buffer() + c::kSize);
  const uint8_t* firm = record.data();
  texts.ID = GetI32(firm, c::kID);
  texts.NRec = nRec;
  texts.Name = FullName(firm);
  texts.Address = AddressOf(firm);
  texts.Rubric = RubricText(GetU16(firm, c::kRubricRec));
  for (int32_t i = 0; i < c::kPhFax.Count(firm); ++i) {
    const uint8_t* element = firm + c::kPhFax.Element(i);
    std::string text = PhoneText(element);
    // Entries without text are left out. Number type 2 goes to Faxes and other types to Phones,
    // each list keeping the order of the record.
    if (text.empty()) continue;
    (GetU8(element, c::kPhNumberType) == 2 ? texts.Faxes : texts.Phones).push_back(text);
  }
  texts.Web = LinkTexts(firm, c::kUrl);
  texts.Mail = LinkTexts(firm, c::kMail);
  return true;
}

bool ListTexts(TvntContext& book, uint8_t kind, int32_t nRec, TListTexts& texts) {
  texts = TListTexts();
  texts.NRec = nRec;
  switch (kind) {
    case qkNames:
      if (!book.dbName->Read(nRec)) return false;
      // The ID is taken from the buffer before NameText runs, because the text routines read
      // tables themselves.
      texts.ID = GetI32(book.dbName->Buffer(), book::name::kID);
      texts.Name = NameText(nRec);
      return true;
    case qkRegions:
      if (!book.dbRegion->Read(nRec)) return false;
      texts.ID = GetU8(book.dbRegion->Buffer(), book::region::kID);
      texts.Name = RegionText(nRec, false);
      return true;
    case qkStreets:
    case qkStreetsInStreet:
      if (!book.dbStreet->Read(nRec)) return false;
      // Unlike the other kinds, no ID is read from the buffer here; texts.ID is passed to
      // StreetText instead.
      texts.Name = StreetText(nRec, texts.ID, 0, false, false);
      return true;
    case qkRubrics:
    case qkRubricsInRubric:
      if (!book.dbRubric->Read(nRec)) return false;
      texts.ID = GetU16(book.dbRubric->Buffer(), book::rubric::kID);
      texts.Name = RubricText(nRec);
      return true;
    // qkFirms ends here as well: firms are the task of FirmTexts.
    default:
      return false;
  }
}

}  // namespace zor::query_cli
