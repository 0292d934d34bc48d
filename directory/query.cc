/*
 * Turns a filled-in query record into a bit set of matching record numbers with its count, and
 * offers helpers for ID lists, sub-trees and map points. RunQuery clears the result, tags it for
 * the kind of record sought and lets a TQueryRun build a bit set per condition. Word searches
 * yield records of side tables, relation indexes carry these over to their owner records, and
 * AndInto narrows the result with them. An empty result takes the next condition whole, so a run
 * must stop once the count drops to 0. Loops consume sets with PopFirst, hence the copies where a
 * set is still needed.
 */
#include "directory/query.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "directory/book_layout.h"
#include "directory/debug_log.h"
#include "directory/radius.h"
#include "directory/record_view.h"
#include "directory/word_query.h"
#include "engine/storage/orb_error.h"
#include "engine/tables/temp_bits.h"

namespace zor {

namespace {

using orb::BitsOf;
using orb::kRecordMask;

// Short-string fields of the query record hold at most 255 bytes.
std::string ShortString(const std::string& text) {
  // The cut counts bytes, not characters: a 300-byte text keeps its first 255 bytes, a shorter one
  // is unchanged.
  return text.substr(0, std::min<size_t>(text.size(), 255));
}

// Null and a set without members mean the same here, so the outcome of a search or conversion can
// be tested without a null check first.
bool IsEmpty(const TBitIDRef& set) {
  return !set || BitsOf(*set).Count() == 0;
}

bool IsRecordNumber(int64_t n) {
  return n > 0 && n <= kRecordMask;
}

// The set must not be null. The copy keeps the tag, and it lets a loop empty one set with PopFirst
// while the other stays whole or grows.
TBitIDRef CopyOf(const TBitIDRef& set) {
  return orb::MakeBitID(orb::TempCopyOfBits(&BitsOf(*set)), set->GetTag());
}

// set <- set n other; a null other empties it.
void IntersectInto(TBitIDRef& set, const TBitIDRef& other) {
  if (!set) return;
  if (other)
    BitsOf(*set).Combine(&BitsOf(*other), orb::boAnd);
  else
    BitsOf(*set).Clear();
}

// The Childs of a street or rubric record (zeros, which name no record, left
// out); empty when the record cannot be read.
std::vector<int32_t> ChildsOf(TvntTable& table, const TArrayField& childs, int32_t record,
                              int32_t typeOffset, uint8_t& type) {
  std::vector<int32_t> result;
  // Set before the early return, so the caller gets type 0 with the empty list when the record is
  // out of range or unreadable.
  type = 0;
  if (!IsRecordNumber(record) || !table.Read(record)) return result;
  const uint8_t* buffer = table.Buffer();
  type = GetU8(buffer, typeOffset);
  const int32_t count = childs.Count(buffer);
  for (int32_t i = 0; i < count; ++i) {
    // Copied out of the record buffer, so the caller can read other records of the same table
    // while it goes through the list.
    const int32_t child = GetU16(buffer, childs.Element(i));
    if (child != 0) result.push_back(child);
  }
  return result;
}

// The tree walk of AddSubtree. A record already expanded at a depth not above
// the current one adds nothing new (a walk from a smaller depth reaches at
// least as far), so cycles and shared sub-trees cost at most one expansion
// per record and depth.
class TSubtreeWalk {
 public:
  TSubtreeWalk(TvntTable& table, bool streets, orb::TAbstractBitArray& set)
      : FTable(table), FStreets(streets), FSet(set) {}

  void Expand(int32_t record, int32_t depth) {
    if (!IsRecordNumber(record)) return;
    // The record itself goes in before the checks below, so it is part of the set even if it
    // cannot be read or lists no childs.
    FSet.Put(record, true);
    const auto done = FExpanded.find(record);
    if (done != FExpanded.end() && done->second <= depth) return;
    // Noted before the childs are visited, which is what ends a cycle: if 5 lists 8 and 8 lists 5,
    // the walk enters 5 at depth 0 and 8 at depth 1, then meets 5 at depth 2 and returns, as 0 <=
    // 2.
    FExpanded[record] = depth;
    uint8_t type = 0;
    const std::vector<int32_t> childs =
        FStreets ? ChildsOf(FTable, book::street::kChilds, record, book::street::kStreetType, type)
                 : ChildsOf(FTable, book::rubric::kChilds, record, book::rubric::kRubricType, type);
    // Flat records have their childs added but not expanded: streets of type 0, rubrics of types 0
    // and 1, and whatever is met at depth 10 or deeper. A long chain from depth 0 is thus expanded
    // at depths 0 to 10, and the childs of the last one are added as leaves.
    const bool flat = depth > 9 || (FStreets ? type == 0 : type < 2);
    for (const int32_t child : childs) {
      if (flat)
        FSet.Put(child, true);
      else
        Expand(child, depth + 1);
    }
  }

 private:
  TvntTable& FTable;
  bool FStreets;
  orb::TAbstractBitArray& FSet;
  // Smallest depth at which a record has been expanded so far. Met again nearer the start, it is
  // expanded anew, because more levels then remain before the depth limit.
  std::unordered_map<int32_t, int32_t> FExpanded;
};

// A piece of an identifier list as a number: decimal digits with an optional
// sign, blanks around them allowed; anything else is 0.
int64_t PieceValue(const std::string& text, size_t begin, size_t end) {
  while (begin < end && static_cast<uint8_t>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= ' ') --end;
  bool negative = false;
  // The sign must touch its digits: "- 5" meets a blank in the digit loop and gives 0, as does a
  // lone sign.
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return 0;
  // The digits are gathered as a positive number, and the negative range reaches one further:
  // "-2147483648" is accepted, "2147483648" gives 0.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    // Tested against the limit after each digit, so the 64-bit value cannot overflow however long
    // the piece is.
    value = value * 10 + (text[i] - '0');
    if (value > limit) return 0;  // not a 32-bit number
  }
  return negative ? -value : value;
}

// One evaluation of RunQuery.
class TQueryRun {
 public:
  // Keeps references to the context, result and query, so these must outlive the run.
  TQueryRun(TvntContext& context, TQueryResult& result, TQueryRec& query, orb::TProgressFn progress,
            void* progressData)
      : C(context), R(result), Q(query), FProgress(progress), FProgressData(progressData) {}

  // False only for a radius without a map.
  bool Run() {
    switch (Q.Kind) {
      case qkFirms:
        return Firms();
      case qkNames:
        // With a single condition And's answer does not matter: an empty result is a valid
        // outcome, and Run still returns true.
        And(Names());
        return true;
      case qkRegions:
        And(C.dbRegion->AllRecords());
        return true;
      case qkStreets:
        And(Streets());
        return true;
      case qkStreetsInStreet:
        And(StreetsInStreet());
        return true;
      case qkRubrics:
        And(Rubrics());
        return true;
      case qkRubricsInRubric:
        And(RubricsInRubric());
        return true;
      default:
        return true;  // no such kind: the result stays empty
    }
  }

 private:
  // AndInto; true while the result is non-empty.
  bool And(const TBitIDRef& cond) {
    AndInto(R, cond);
    return R.Count > 0;
  }

  // Word queries take a short string: only the first 255 bytes of a text count.
  TBitIDRef Words(const std::string& text, TvntStringIndex* index) {
    std::vector<std::string> terms;
    return DoQueryOrbTable(ShortString(text), terms, {index}, FProgress, FProgressData);
  }

  // Owner records of a set's members; null for an empty or absent set and
  // when the progress callback cancels.
  TBitIDRef Convert(TvntRelationIndex* relation, const TBitIDRef& set) {
    if (IsEmpty(set)) return nullptr;
    return relation->nRec2MasterNRec(set, FProgress, FProgressData);
  }

  TBitIDRef Subtree(TvntTable& table, int32_t record) {
    TBitIDRef set = orb::NewBitID(table.TableNumber());
    AddSubtree(C, BitsOf(*set), table, record);
    return set;
  }

  // The Childs of a record, one level (a street listing itself stays out).
  TBitIDRef Childs(TvntTable& table, int32_t record) {
    TBitIDRef set = orb::NewBitID(table.TableNumber());
    // The address of the table decides the record layout: whatever is not dbStreet is read as a
    // rubric.
    const bool streets = &table == C.dbStreet;
    uint8_t type = 0;
    const std::vector<int32_t> childs =
        streets ? ChildsOf(table, book::street::kChilds, record, book::street::kStreetType, type)
                : ChildsOf(table, book::rubric::kChilds, record, book::rubric::kRubricType, type);
    for (const int32_t child : childs)
      if (!streets || child != record) BitsOf(*set).Put(child, true);
    return set;
  }

  // Firms whose head organisation has the ID -FirmID (0: none).
  TBitIDRef Branches() {
    // Negated in 64 bits because the lowest 32-bit number has no positive counterpart: FirmID -7
    // gives parent 7, while -2147483648 gives 2147483648, which is above INT32_MAX and so matches
    // no firm.
    const int64_t parent = -static_cast<int64_t>(Q.FirmID);
    if (parent > INT32_MAX) return nullptr;
    return C.ordCompanyParent->RecordsWithValue(static_cast<int32_t>(parent));
  }

  // Takes one of two routes. A positive FirmID or a RubricFilter is answered on its own and leaves
  // the remaining conditions unread; otherwise the conditions are applied one after another.
  bool Firms() {
    if (Q.FirmID > 0 || Q.RubricFilter != 0) {
      TBitIDRef cond;
      if (Q.FirmID > 0) {
        // A positive FirmID wins over RubricFilter, which is then ignored.
        cond = C.dbCompany->RecordsWithID(Q.FirmID);
        if (cond) cond->SetTag(book::tnCompany);
      } else {
        cond = Branches();
        if (!IsEmpty(cond) && Q.RubricFilter != 0) {
          // The filter is a dbRubric record number (unsigned 16-bit).
          TBitIDRef rubric;
          const auto value = static_cast<uint16_t>(Q.RubricFilter);
          AddIds(rubric, 1, &value);
          // AddIds creates the set without naming a table, so the tag is added before the set goes
          // into the conversion.
          rubric->SetTag(book::tnRubric);
          const TBitIDRef firms = Convert(C.relCompanyRubric, rubric);
          if (IsEmpty(firms))
            cond = nullptr;
          else
            IntersectInto(cond, firms);
        }
      }
      And(cond);
      return true;
    }
    // From here on a condition that leaves no firm must end the run at once: And on an empty
    // result would load the next condition whole instead of narrowing. True is returned because
    // finding nothing is not an error.
    if (Q.FirmID < 0 && !And(Branches())) return true;
    if (Q.NeedFax && !And(C.flagCompany->RecordsWithFlag(flFax))) return true;
    if (Q.NeedMail && !And(C.flagCompany->RecordsWithFlag(flMail))) return true;
    if (Q.NeedWeb && !And(C.flagCompany->RecordsWithFlag(flUrl))) return true;
    // The region counts only while no StreetID is given.
    if (Q.RegionID != 0 && Q.StreetID == 0 &&
        !And(C.relCompanyRegion->RecordsReferring(Q.RegionID)))
      return true;
    const std::string house = ShortString(Q.House);
    if (!house.empty() && !And(Convert(C.relCompanyAddress, Words(house, C.strAddressHouse))))
      return true;
    if (!Q.DicTypeIDs.empty() && !And(DicCondition())) return true;
    if ((!Q.Rubric.IDs.empty() || !Q.Rubric.Text.empty() || Q.RubricID != 0) &&
        !And(RubricCondition()))
      return true;
    if ((!Q.Street.IDs.empty() || Q.StreetID != 0 || !Q.Street.Text.empty()) &&
        !And(StreetCondition()))
      return true;
    if ((!Q.Name.IDs.empty() || !Q.Name.Text.empty()) && !And(NameCondition())) return true;
    const std::string postCode = ShortString(Q.PostCode);
    if (!postCode.empty() && !And(PostCodeCondition(postCode))) return true;
    const std::string phoneCode = ShortString(Q.PhoneCode);
    if (!phoneCode.empty() && !And(Convert(C.relCompanyPhCode, Words(phoneCode, C.strPhCodeTown))))
      return true;
    if (!Q.Phone.empty()) {
      // Hyphens are dropped before the search, so "12-34-56" is looked up as "123456". The
      // shortened text is written back into the query, where the caller will see it changed.
      std::string phone = ShortString(Q.Phone);
      phone.erase(std::remove(phone.begin(), phone.end(), '-'), phone.end());
      Q.Phone = phone;
      if (!And(Words(phone, C.strCompanyPhone))) return true;
    }
    if (Q.Radius != 0) {
      // The result keeps what the earlier conditions left; false tells the caller that the radius
      // was not applied.
      if (Q.MapID == 0) return false;
      // The map limit is applied to addresses, before they become firms, so that one and the same
      // address has to lie in the radius and on the map.
      TBitIDRef addresses = AddressesInRadius(C, Q.CenterX, Q.CenterY, Q.Radius);
      IntersectInto(addresses, C.relAddrMap->RecordsReferring(Q.MapID));
      And(Convert(C.relCompanyAddress, addresses));
    }
    return true;
  }

  // Firms having, for every chosen kind, one of its chosen values (or, when
  // none of the kind's values was chosen, any value of the kind).
  TBitIDRef DicCondition() {
    const TBitIDRef types = IdListToSet(C, *C.dbDicType, Q.DicTypeIDs);
    const TBitIDRef values = IdListToSet(C, *C.dbDic, Q.DicIDs);
    TBitIDRef cond;
    int32_t type;
    // Kinds combine by AND, the values within a kind by OR. With kinds 1 and 2 chosen and values
    // picked for kind 1 alone, a firm needs one of those picks and also some value of kind 2.
    while (BitsOf(*types).PopFirst(type)) {
      C.dbDicType->Read(type);
      TBitIDRef kind;
      // Nonzero: the values are found directly by their reference to the kind. Zero: they are
      // reached in two steps, through the records that relDicTypeParent gives for it.
      if (GetI32(C.dbDicType->Buffer(), book::dictype::kHowChilds) != 0)
        kind = C.relDicType->RecordsReferring(type);
      else
        kind = Convert(C.relDicType, C.relDicTypeParent->RecordsReferring(type));
      if (!IsEmpty(kind) && !IsEmpty(values)) {
        TBitIDRef chosen = CopyOf(kind);
        IntersectInto(chosen, values);
        // An empty overlap means that none of the picks belongs to this kind, which then stays
        // whole.
        if (!IsEmpty(chosen)) kind = chosen;
      }
      const TBitIDRef firms = Convert(C.relCompanyDic, kind);
      // A null cond marks the first kind. The return below keeps an empty or cancelled outcome
      // from reaching the next pass, where null would be taken for a fresh start.
      if (!cond)
        cond = firms;
      else
        IntersectInto(cond, firms);
      if (IsEmpty(cond)) return nullptr;  // stays empty over the other kinds
    }
    return cond;
  }

  // An ID list overrides both the text and RubricID. Without a list those two work together: given
  // both, a rubric must match the words and lie in the sub-tree.
  TBitIDRef RubricCondition() {
    TBitIDRef rubrics;
    if (!Q.Rubric.IDs.empty()) {
      rubrics = IdListToSet(C, *C.dbRubric, Q.Rubric.IDs);
      // The loop empties this copy while AddSubtree adds to the original, so descendants just
      // added are not taken for listed rubrics.
      const TBitIDRef listed = CopyOf(rubrics);
      int32_t rubric;
      while (BitsOf(*listed).PopFirst(rubric)) {
        C.dbRubric->Read(rubric);
        // Rubrics of type 0 stay as listed, without their childs.
        if (GetU8(C.dbRubric->Buffer(), book::rubric::kRubricType) != 0)
          AddSubtree(C, BitsOf(*rubrics), *C.dbRubric, rubric);
      }
    } else {
      if (!Q.Rubric.Text.empty()) rubrics = Words(Q.Rubric.Text, C.strRubricName);
      if (Q.RubricID != 0) {
        const TBitIDRef subtree = Subtree(*C.dbRubric, Q.RubricID);
        if (rubrics)
          IntersectInto(rubrics, subtree);
        else
          rubrics = subtree;
      }
    }
    return Convert(C.relCompanyRubric, rubrics);
  }

  // One source is used, in the order ID list, StreetID, text. Unlike in RubricCondition, a text
  // beside a StreetID is ignored.
  TBitIDRef StreetCondition() {
    TBitIDRef streets;
    if (!Q.Street.IDs.empty()) {
      streets = IdListToSet(C, *C.dbStreet, Q.Street.IDs);
      const TBitIDRef listed = CopyOf(streets);
      int32_t street;
      while (BitsOf(*listed).PopFirst(street)) AddSubtree(C, BitsOf(*streets), *C.dbStreet, street);
    } else if (Q.StreetID != 0) {
      streets = Subtree(*C.dbStreet, Q.StreetID);
    } else {
      streets = Words(Q.Street.Text, C.strStreetName);
    }
    return Convert(C.relCompanyStreet, streets);
  }

  TBitIDRef NameCondition() {
    if (!Q.Name.IDs.empty())
      return Convert(C.relCompanyName, IdListToSet(C, *C.dbName, Q.Name.IDs));
    std::vector<std::string> terms;
    const std::string text = ShortString(Q.Name.Text);
    // The indexes and relations are parallel lists: rubric names lead to firms through
    // relCompanyRubric, names through relCompanyName. Keep both in the same order.
    if (Q.NameInRubrics == 1)
      return DoQueryOrbTableRel(text, terms, {C.strRubricName, C.strName},
                                {C.relCompanyRubric, C.relCompanyName}, FProgress, FProgressData);
    return DoQueryOrbTableRel(text, terms, {C.strName}, {C.relCompanyName}, FProgress,
                              FProgressData);
  }

  // Firms with a matching post code of their own or of their post-office box.
  TBitIDRef PostCodeCondition(const std::string& postCode) {
    const TBitIDRef codes = Words(postCode, C.strPostcodeNo);
    if (IsEmpty(codes)) return nullptr;
    TBitIDRef cond = Convert(C.relCompanyPostcode, codes);
    const TBitIDRef boxes = Convert(C.relPostboxPostcode, codes);
    // The codes are not empty here, so null can only come from a cancelled conversion. An empty
    // set is a normal answer and goes on.
    if (!cond || !boxes) return nullptr;  // cancelled
    // Without this test Convert would answer null for an empty set of boxes, and the firms found
    // by their own code would be dropped as if the run had been cancelled.
    if (!IsEmpty(boxes)) {
      const TBitIDRef viaBoxes = Convert(C.relCompanyPostbox, boxes);
      if (!viaBoxes) return nullptr;
      if (!IsEmpty(viaBoxes)) BitsOf(*cond).Combine(&BitsOf(*viaBoxes), orb::boOr);
    }
    return cond;
  }

  TBitIDRef Names() {
    if (!Q.Name.IDs.empty()) return IdListToSet(C, *C.dbName, Q.Name.IDs);
    if (!Q.Name.Text.empty()) return Words(Q.Name.Text, C.strName);
    return C.dbName->AllRecords();
  }

  // RegionID 0 sets no limit, and an empty or null set passes through unchanged.
  TBitIDRef RegionStreets(TBitIDRef streets) {
    if (Q.RegionID != 0 && !IsEmpty(streets))
      IntersectInto(streets, C.relStreetRegion->RecordsReferring(Q.RegionID));
    return streets;
  }

  // The first source given wins: ID list, childs of StreetID, text. With none of them the streets
  // of type 0 are taken.
  TBitIDRef Streets() {
    TBitIDRef streets;
    if (!Q.Street.IDs.empty())
      streets = IdListToSet(C, *C.dbStreet, Q.Street.IDs);
    else if (Q.StreetID != 0)
      streets = Childs(*C.dbStreet, Q.StreetID);
    else if (!Q.Street.Text.empty())
      streets = Words(Q.Street.Text, C.strStreetName);
    else
      streets = C.intStreetType->RecordsWithValue(0);
    // The test looks at StreetID alone, so a StreetID switches the region off even when the ID
    // list supplied the streets.
    if (Q.StreetID == 0) streets = RegionStreets(streets);
    return streets;
  }

  // Here StreetID is a limit rather than a source: the streets found must lie in its sub-tree,
  // which includes the street itself. The region applies with or without it.
  TBitIDRef StreetsInStreet() {
    TBitIDRef streets;
    if (!Q.Street.IDs.empty())
      streets = IdListToSet(C, *C.dbStreet, Q.Street.IDs);
    else if (!Q.Street.Text.empty())
      streets = Words(Q.Street.Text, C.strStreetName);
    else
      streets = C.intStreetType->RecordsWithValue(0);
    streets = RegionStreets(streets);
    if (Q.StreetID != 0 && !IsEmpty(streets))
      IntersectInto(streets, Subtree(*C.dbStreet, Q.StreetID));
    return streets;
  }

  // Word search or every rubric (types 0 and 1).
  TBitIDRef RubricWordsOrAll() {
    if (!Q.Rubric.Text.empty()) return Words(Q.Rubric.Text, C.strRubricName);
    TBitIDRef rubrics = C.intRubricType->RecordsWithValue(0);
    const TBitIDRef references = C.intRubricType->RecordsWithValue(1);
    BitsOf(*rubrics).Combine(&BitsOf(*references), orb::boOr);
    return rubrics;
  }

  // RubricID lists direct childs here and makes the text irrelevant, whereas RubricsInRubric uses
  // it to narrow the matches to a sub-tree.
  TBitIDRef Rubrics() {
    if (!Q.Rubric.IDs.empty()) return IdListToSet(C, *C.dbRubric, Q.Rubric.IDs);
    if (Q.RubricID != 0) return Childs(*C.dbRubric, Q.RubricID);
    return RubricWordsOrAll();
  }

  TBitIDRef RubricsInRubric() {
    TBitIDRef rubrics =
        !Q.Rubric.IDs.empty() ? IdListToSet(C, *C.dbRubric, Q.Rubric.IDs) : RubricWordsOrAll();
    if (Q.RubricID != 0 && !IsEmpty(rubrics))
      IntersectInto(rubrics, Subtree(*C.dbRubric, Q.RubricID));
    return rubrics;
  }

  TvntContext& C;
  TQueryResult& R;
  TQueryRec& Q;
  // Handed on with its data to the word searches and relation conversions; this class does not
  // call it itself.
  orb::TProgressFn FProgress;
  void* FProgressData;
};

int32_t ResultTag(uint8_t kind) {
  switch (kind) {
    case qkFirms:
      return book::tnCompany;
    case qkNames:
      return book::tnName;
    case qkRegions:
      return book::tnRegion;
    case qkStreets:
    case qkStreetsInStreet:
      return book::tnStreet;
    case qkRubrics:
    case qkRubricsInRubric:
      return book::tnRubric;
    default:
      return 0;
  }
}

// A diagnostic that may itself fail (no memory, a failing sink): dropped then.
void Report(const char* prefix, const char* what) noexcept {
  // Joining the strings can throw as well, so it belongs inside the try: an exception leaving a
  // noexcept function would end the process.
  try {
    DebugMessage(std::string(prefix) + what);
  } catch (...) {
  }
}

// An empty result after a failed evaluation; nothing here may throw.
void EmptyResult(TQueryResult& result) {
  // Comes first, as it cannot fail. If clearing or creating the set throws, Records ends up null,
  // so readers must accept a null set with a count of 0.
  result.Count = 0;
  try {
    if (result.Records)
      BitsOf(*result.Records).Clear();
    else
      result.Records = orb::NewBitID();
  } catch (...) {
    result.Records.reset();
  }
}

}  // namespace

bool RunQuery(TvntContext& context, TQueryResult& result, TQueryRec& query,
              orb::TProgressFn progress, void* progressData) {
  // Any error inside a step (damaged data, no memory) ends the evaluation with
  // an empty result, as if the step had matched nothing: the windows show a
  // count of 0 and go on.
  try {
    if (result.Records)
      BitsOf(*result.Records).Clear();
    else
      result.Records = orb::NewBitID();
    result.Records->SetTag(ResultTag(query.Kind));
    // Must be 0 before the run, since AndInto takes that as the sign to load the first condition
    // whole.
    result.Count = 0;
    TQueryRun run(context, result, query, progress, progressData);
    return run.Run();
  } catch (const std::exception& e) {
    Report("RunQuery: ", e.what());
  } catch (...) {
    Report("RunQuery: ", "unknown error");
  }
  // The steps before the error may have left records behind; they are removed so that a partial
  // match is not shown as the answer.
  EmptyResult(result);
  return true;
}

// A count of 0 makes the next condition the whole result; otherwise the two are intersected. {3,5}
// with {5,9} gives {5}, and then {7} gives nothing. A further {8} would now be loaded as if it
// came first, so callers combining conditions must stop at 0. A null or empty condition clears the
// result.
void AndInto(TQueryResult& result, const TBitIDRef& cond) {
  if (!result.Records) result.Records = orb::NewBitID();
  orb::TAbstractBitArray& records = BitsOf(*result.Records);
  if (!IsEmpty(cond))
    records.Combine(&BitsOf(*cond), result.Count == 0 ? orb::boOr : orb::boAnd);
  else
    records.Clear();
  result.Count = records.Count();
}

// With lookUpIDs the pieces are identifiers to be found in the table, otherwise record numbers
// used as they are. Pieces that are no number, and identifiers not found, add nothing.
TBitIDRef IdListToSet(TvntContext& context, TvntTable& table, const std::string& text,
                      bool lookUpIDs, char separator, int32_t limit) {
  TBitIDRef set = orb::NewBitID(table.TableNumber());
  orb::TAbstractBitArray& bits = BitsOf(*set);
  const bool companies = &table == context.dbCompany;
  size_t begin = 0;
  // The limit counts pieces, blank or invalid ones included: "12,,7" with separator ',' and limit
  // 2 yields just 12. A limit of 0 or less means none.
  for (int32_t piece = 0; limit <= 0 || piece < limit; ++piece) {
    size_t end = text.find(separator, begin);
    if (end == std::string::npos) end = text.size();
    const int64_t value = PieceValue(text, begin, end);
    // Record numbers are positive; identifiers of any sign but 0 are looked up.
    if (lookUpIDs ? value != 0 : value > 0) {
      const auto id = static_cast<int32_t>(value);
      int32_t recNo = 0;
      if (!lookUpIDs) {
        if (IsRecordNumber(value)) bits.Put(id, true);
      } else if (companies) {
        // A company identifier may stand for several records, so the whole set is merged in; the
        // other tables give one record per identifier.
        const TBitIDRef records = table.RecordsWithID(id);
        bits.Combine(&BitsOf(*records), orb::boOr);
      } else if (table.FindByID(id, recNo) && IsRecordNumber(recNo)) {
        bits.Put(recNo, true);
      }
    }
    if (end >= text.size()) break;
    begin = end + 1;
  }
  return set;
}

// Consumes the set: it is empty afterwards, so callers that still need it must pass a copy.
// Without a table the record numbers themselves are listed, otherwise the identifiers stored in
// the records.
std::string SetToIdList(TvntContext& context, orb::TAbstractBitArray& set, TvntTable* table) {
  std::string text;
  auto append = [&text](int64_t value) {
    if (!text.empty()) text += ',';
    text += std::to_string(value);
  };
  int32_t n;
  if (!table) {
    while (set.PopFirst(n))
      if (n != 0) append(n);
    return text;
  }
  const bool shortID = table == context.dbRubric || table == context.dbStreet;
  const bool longID = table == context.dbName || table == context.dbCompany;
  if (!shortID && !longID) {
    set.Clear();  // every value is 0
    return text;
  }
  std::unordered_set<int32_t> seen;
  while (set.PopFirst(n)) {
    // Reads mask the number to 24 bits: a larger one must not read another record.
    if (!IsRecordNumber(n) || !table->Read(n)) continue;
    // The identifier sits at the start of the record, 16 bits wide for rubrics and streets, 32
    // bits for names and companies.
    const int32_t id = shortID ? GetU16(table->Buffer(), 0) : GetI32(table->Buffer(), 0);
    // Records sharing an identifier are listed once, at the place of the first; 0 counts as no
    // identifier.
    if (id != 0 && seen.insert(id).second) append(id);
  }
  return text;
}

// A null set is created even when there are no values, so the caller has a set to work with
// afterwards.
void AddIds(TBitIDRef& set, int32_t count, const uint16_t* values) {
  if (!set) set = orb::NewBitID();
  if (!values) return;
  for (int32_t i = 0; i < count; ++i) BitsOf(*set).Put(values[i], true);
}

void AddSubtree(TvntContext& context, orb::TAbstractBitArray& set, TvntTable& table, int32_t record,
                int32_t depth) {
  if (!IsRecordNumber(record)) return;
  // Other tables have no childs to follow, so the record alone is added.
  if (&table != context.dbStreet && &table != context.dbRubric) {
    set.Put(record, true);
    return;
  }
  TSubtreeWalk walk(table, &table == context.dbStreet, set);
  // A negative depth counts as 0, which keeps the recursion at most 11 deep.
  walk.Expand(record, std::max(depth, 0));
}

TBitIDRef AddressesInRadius(TvntContext& context, int32_t x, int32_t y, int32_t r) {
  return context.AddressesInRadius(x, y, r);
}

TBitIDRef FirmAddressesOnMap(TvntContext& context, orb::TAbstractBitArray& firms, int32_t mapID) {
  TBitIDRef set = orb::NewBitID(book::tnAddress);
  if (mapID < 0 || mapID > kRecordMask) return set;
  // Works on a copy, because PopFirst would otherwise empty the caller's set.
  const TBitIDRef rest = orb::MakeBitID(orb::TempCopyOfBits(&firms));
  std::vector<int32_t> addresses;
  int32_t firm;
  while (BitsOf(*rest).PopFirst(firm)) {
    if (!IsRecordNumber(firm)) continue;
    const int32_t address = context.cacheCompanyAddress->CachedValue(firm);
    if (IsRecordNumber(address)) addresses.push_back(address);
  }
  // PutSorted needs ascending numbers, while the addresses come in the order of their firms.
  std::sort(addresses.begin(), addresses.end());
  static_cast<orb::TBitArrayV01&>(BitsOf(*set))
      .PutSorted(addresses.data(), static_cast<int32_t>(addresses.size()));
  IntersectInto(set, context.relAddrMap->RecordsReferring(mapID));
  return set;
}

void FirmMapPoints(TvntContext& context, orb::TAbstractBitArray& firms, int32_t mapID,
                   TCoordRecArray& points) {
  points.clear();
  // A map that is out of range, unreadable or has 0 in its kID field yields no points.
  if (!IsRecordNumber(mapID) || !context.dbMap->Read(mapID) ||
      GetU8(context.dbMap->Buffer(), book::map::kID) == 0)
    return;
  const TBitIDRef addresses = FirmAddressesOnMap(context, firms, mapID);
  int32_t address;
  while (BitsOf(*addresses).PopFirst(address)) {
    // The cached value is signed; the cast keeps its bits, and the sort below then orders the
    // points as unsigned numbers.
    const auto point = static_cast<uint32_t>(context.cacheAddressCoords->CachedValue(address));
    if (point != 0) points.push_back(point);  // 0: the address has no position
  }
  std::sort(points.begin(), points.end());
  // Firms or addresses at the same position give one point. Removing repeats relies on the sort
  // just before, as unique compares neighbours.
  points.erase(std::unique(points.begin(), points.end()), points.end());
}

// Goes from firm to address to position through the two caches; 0 means that the firm, its address
// or the position is absent.
uint32_t FirmCoords(TvntContext& context, int32_t firmRecNo) {
  if (!IsRecordNumber(firmRecNo)) return 0;
  const int32_t address = context.cacheCompanyAddress->CachedValue(firmRecNo);
  if (!IsRecordNumber(address)) return 0;
  return static_cast<uint32_t>(context.cacheAddressCoords->CachedValue(address));
}

int32_t FirstOfType(TvntContext& context, int32_t kind) {
  TBitIDRef set;
  if (kind == qkStreets)
    set = context.intStreetType->RecordsWithValue(3);
  else if (kind == qkRubrics)
    set = context.intRubricType->RecordsWithValue(3);
  else
    return 0;
  // A negative answer from First becomes 0, the same value that other kinds return for no record.
  return std::max(BitsOf(*set).First(), 0);
}

}  // namespace zor
