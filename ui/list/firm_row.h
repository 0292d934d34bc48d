// The firm row builder: the OnLoadInfo handler of every firm list, filling
// the twelve fields of a firm row (labels from the main window's record
// template) with coloured spans and links, from the current book.
#pragma once

#include <cstdint>
#include <string>

#include "ui/list/row_markup.h"

namespace zor {

// The user's comments on firms, kept by the application shell.
class TFirmComments {
 public:
  virtual ~TFirmComments() = default;
  virtual bool IsCommented(int32_t nRec) const = 0;  // record of the current book's firm table
  virtual std::string CommentOf(
      int32_t firmId) const = 0;  // CP1251, empty when none / file not open
};

// Fields of a firm row (bit i of Fld is field i).
enum : int32_t {
  kFirmParentField = 0,  // head organisation, maroon
  kFirmMainField = 1,    // "<<", name in red, address, ">>"
  kFirmRubricField = 2,  // rubric with the advert marker and "..."
  kFirmMetroField = 3,
  kFirmPhoneField = 4,
  kFirmFaxField = 5,
  kFirmMailField = 6,
  kFirmWebField = 7,
  kFirmInfoField = 8,
  kFirmTimeField = 9,
  kFirmRemarkField = 10,
  kFirmCommentField = 11,
  kFirmFieldCount = 12,
};

// Link identifiers of firm rows.
enum : uint8_t {
  kRefWeb = 1,        // web address n: kRefWeb - 1 + n, n = 1..10
  kRefMail = 11,      // e-mail address n: kRefMail - 1 + n
  kRefParent = 21,    // "<<"
  kRefBranches = 22,  // ">>"
  kRefRubrics = 23,   // "..."
  kRefAddress = 24,   // street and house
  kRefRubric = 31,
};

// Bits of the firm's infoByte read by the row.
enum : uint8_t {
  kInfoAdvert = 0x02,
  kInfoNoParentLink = 0x10,
  kInfoMoreRubrics = 0x40,
  kInfoBranches = 0x80,
};

// Fills retStr[0..11] for the firm record nRec (its lowest 24 bits) of the
// current book and sets fld to the fields that received text (0 when the
// record cannot be read or no book is current). With linksOn the head
// organisation, branches, other rubrics, address and rubric are links, else
// navy text (no address link); web and e-mail addresses are links always.
// "..." is left out for the firm anchorFirmId. comments: null when no
// comment file is open. Errors of the book reach the caller.
void BuildFirmRow(int32_t nRec, TLoadInfoRet& retStr, int32_t& fld, int32_t anchorFirmId,
                  bool linksOn, const TFirmComments* comments);

}  // namespace zor
