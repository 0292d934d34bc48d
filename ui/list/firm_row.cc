#include "ui/list/firm_row.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "directory/book_context.h"
#include "directory/book_layout.h"
#include "directory/current.h"
#include "directory/record_view.h"
#include "directory/text_format.h"
#include "directory/text_utils.h"
#include "engine/storage/orb_error.h"
#include "platform/cp1251.h"
#include "ui/list/params.h"

namespace zor {

namespace {

namespace c = book::company;

// Information entries of this dictionary type are not shown.
constexpr int32_t kHiddenDicType = 18;
// The longest text one link span holds whole (MakeLink cuts its result).
constexpr size_t kLinkTextMax = kMaxLinkSpan - 3;

// Text outside spans: a byte 1 there would open a span of its own.
std::string Plain(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), kSpanMarker, ' ');
  return out;
}

// A link over the whole text; a text too long for one span is put in
// several spans with the same RefID.
std::string Link(int refId, std::string_view text) {
  std::string out;
  do {
    out += MakeLink(refId, text.substr(0, kLinkTextMax));
    text.remove_prefix(std::min(text.size(), kLinkTextMax));
  } while (!text.empty());
  return out;
}

// A link with links on, a navy span with links off.
std::string LinkOrNavy(bool linksOn, int refId, std::string_view text) {
  return linksOn ? Link(refId, text) : MakeColored(kSpanNavy, text);
}

// The description template of a remark type; false when it cannot be read.
bool RemarkTemplate(TvntContext& book, int32_t typeRec, std::string& templ) {
  if (typeRec <= 0 || book.dbDicRemarkType == nullptr) return false;
  try {
    if (!book.dbDicRemarkType->Read(typeRec)) return false;
  } catch (const orb::EOrbError&) {
    return false;
  }
  templ = GetStr(book.dbDicRemarkType->Buffer(), book::dicremarktype::kDescript, book::kSlot256);
  return true;
}

// Field 8: the firm's dictionary entries grouped by type, with the remark
// templates expanded.
std::string InformationText(TvntContext& book, const uint8_t* firm) {
  const int32_t entries = c::kDic.Count(firm);
  const int32_t remarks = c::kDicRemark.Count(firm);
  int32_t nextRemark = 0;
  std::string info;
  int32_t groupType = 0;
  std::string group;
  auto finishGroup = [&] {
    if (groupType == 0 || group.empty()) return;
    Join(info, Plain(DicTypeText(groupType, true)) + ": " + MakeColored(kSpanGray, group), "; ");
  };
  for (int32_t i = 0; i < entries; ++i) {
    int32_t type = 0;
    std::string text = DicText(GetU16(firm, c::kDic.Element(i)), type);
    if (nextRemark < remarks) {
      const int32_t at = c::kDicRemark.Element(nextRemark);
      if (GetU8(firm, at + c::kRemarkDicIndex) == i + 1) {
        std::string templ;
        if (RemarkTemplate(book, GetU8(firm, at + c::kRemarkTypeRec), templ)) {
          text += ExpandParams(templ, GetStr(firm, at + c::kRemarkText, c::kRemarkTextSlot), "+");
        }
        ++nextRemark;
      }
    }
    // An entry that cannot be read (type 0) and the hidden type show nothing.
    if (type == 0 || type == kHiddenDicType) continue;
    if (type != groupType) {
      finishGroup();
      groupType = type;
      group.clear();
    }
    Join(group, LowerCp1251(text), ", ");
  }
  finishGroup();
  return info.empty() ? info : info + ".";
}

}  // namespace

void BuildFirmRow(int32_t nRec, TLoadInfoRet& retStr, int32_t& fld, int32_t anchorFirmId,
                  bool linksOn, const TFirmComments* comments) {
  fld = 0;
  for (int32_t i = 0; i < kFirmFieldCount; ++i) retStr[static_cast<size_t>(i)].clear();
  TvntContext* book = CurrentContext();
  if (book == nullptr || book->dbCompany == nullptr) return;
  const int32_t rec = nRec & 0xFFFFFF;
  if (!book->dbCompany->Read(rec)) return;
  // A copy: the table's buffer stays as read (the metro list reads it), and
  // the fields are taken from here.
  const uint8_t* buffer = book->dbCompany->Buffer();
  const std::vector<uint8_t> record(buffer, buffer + c::kSize);
  const uint8_t* firm = record.data();
  const int32_t firmId = GetI32(firm, c::kID);
  const uint8_t info = GetU8(firm, c::kInfoByte);
  std::string& parentField = retStr[kFirmParentField];
  std::string& mainField = retStr[kFirmMainField];

  // Rubric.
  const std::string rubric = LowerCp1251(RubricText(GetU16(firm, c::kRubricRec)));
  if (!rubric.empty()) {
    std::string text = LinkOrNavy(linksOn, kRefRubric, rubric);
    if ((info & kInfoAdvert) != 0) text = MakeColored(kSpanGreen, u8"р"_cp) + " " + text;
    if ((info & kInfoMoreRubrics) != 0 && firmId != anchorFirmId)
      text += " " + LinkOrNavy(linksOn, kRefRubrics, "...");
    retStr[kFirmRubricField] = text;
  }

  retStr[kFirmInfoField] = InformationText(*book, firm);

  // Address: region, street and house (the map link), position, further
  // address, post-office box, and the post code in front.
  int32_t streetId = 0;
  const std::string region = RegionText(GetU8(firm, c::kRegionRec), false);
  const std::string street = StreetText(GetU16(firm, c::kStreetRec), streetId, 2, false, false);
  std::string address;
  std::string position;
  int32_t linkLength = 0;
  AddressText(GetI32(firm, c::kAddressRec), region, address, false, linkLength, position, street);
  AppendPart(address, position);
  AppendPart(address, AddressMoreText(GetU16(firm, c::kAddressmoreRec)));
  int32_t postcodeRec = GetU16(firm, c::kPostcodeRec);
  Join(address, PostBoxText(GetU16(firm, c::kPostboxRec), postcodeRec), "; ");
  const size_t linked = std::min(address.size(), static_cast<size_t>(std::max(linkLength, 0)));
  if (linksOn && linked > 0) {
    address = Link(kRefAddress, std::string_view(address).substr(0, linked)) +
              Plain(std::string_view(address).substr(linked));
  } else {
    address = Plain(address);
  }
  Join(address, Plain(PostcodeText(postcodeRec)), ", ", true);

  // Metro, after the address: it reads the address record read last.
  const std::string metro = MetroListText(false);
  if (!metro.empty()) retStr[kFirmMetroField] = MakeColored(kSpanGray, metro);

  // Head organisation.
  const int32_t parentId = GetI32(firm, c::kParentID);
  const std::string parentName = NameText(GetI32(firm, c::kUpnameRec));
  if (parentId != 0 && !parentName.empty()) parentField = MakeColored(kSpanMaroon, parentName);

  // Main line.
  const std::string name = NameText(GetI32(firm, c::kNameRec));
  if (!name.empty()) mainField = MakeColored(kSpanRed, name);
  Join(mainField, address, "; ");
  if (parentId != 0 && (info & kInfoNoParentLink) == 0 && parentName != "?")
    Join(mainField, LinkOrNavy(linksOn, kRefParent, "<<"), " ", true);
  if ((info & kInfoBranches) != 0) Join(mainField, LinkOrNavy(linksOn, kRefBranches, ">>"), " ");

  // Telephones and faxes.
  const int32_t phones = c::kPhFax.Count(firm);
  for (int32_t i = 0; i < phones; ++i) {
    const int32_t at = c::kPhFax.Element(i);
    std::string text = PhoneCodeText(GetU16(firm, at + c::kPhCodeRec), true);
    Join(text,
         NumberWithExtension(GetI32(firm, at + c::kPhNumber),
                             GetStr(firm, at + c::kPhNumberadd, c::kPhNumberaddSlot), true),
         " ");
    Join(text, DescriptText(GetU16(firm, at + c::kPhDescriptRec)), " - ");
    if (text.empty()) continue;
    const bool fax = GetU8(firm, at + c::kPhNumberType) == 2;
    Join(retStr[fax ? kFirmFaxField : kFirmPhoneField], MakeColored(kSpanGray, text), "; ");
  }

  // E-mail and web addresses: links in both modes.
  auto links = [&](const TArrayField& list, int firstRef, std::string& field) {
    const int32_t count = list.Count(firm);
    for (int32_t n = 1; n <= count; ++n) {
      const int32_t at = list.Element(n - 1);
      const std::string addr = GetStr(firm, at + c::kLinkAddr, c::kLinkAddrSlot);
      std::string text = addr.empty() ? std::string() : Link(firstRef - 1 + n, addr);
      Join(text, Plain(DescriptText(GetU16(firm, at + c::kLinkDescriptRec))), " - ");
      Join(field, text, ", ");
    }
  };
  links(c::kMail, kRefMail, retStr[kFirmMailField]);
  links(c::kUrl, kRefWeb, retStr[kFirmWebField]);

  // Working time.
  const int32_t times = c::kTimeDic.Count(firm);
  for (int32_t i = 0; i < times; ++i)
    Join(retStr[kFirmTimeField], Plain(TimeText(GetU16(firm, c::kTimeDic.Element(i)))), ", ");

  retStr[kFirmRemarkField] = Plain(GetStr(firm, c::kRemark, book::kSlot256));

  // The user's comment.
  if (comments != nullptr && comments->IsCommented(rec)) {
    const std::string comment = comments->CommentOf(firmId);
    if (!comment.empty()) retStr[kFirmCommentField] = MakeColored(kSpanMaroon, comment);
  }

  for (int32_t i = 0; i < kFirmFieldCount; ++i)
    if (!retStr[static_cast<size_t>(i)].empty()) fld |= 1 << i;
}

}  // namespace zor
