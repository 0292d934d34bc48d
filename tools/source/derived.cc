/*
 * Computes the fields of a book's records that follow from other records: the HowChilds counts,
 * the infoByte bits and the orderByAddr ranks. The constructor does the work: one pass over the
 * firms collects their facts and the counts by referenced record, and later steps turn these into
 * values kept in the order of each table's Records. Apply then writes them into one unpacked
 * record, chosen by table and record index, and leaves alone what the source gives itself. The
 * tables must therefore keep their order between the two.
 */
#include "tools/source/derived.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "directory/book_layout.h"
#include "directory/record_view.h"
#include "platform/cp1251.h"

namespace zor::source {

namespace {

constexpr int32_t kSubtreeDepth = 9;  // deeper records add their Childs unexpanded

// A dictionary tree (streets or rubrics) by record number.
struct TTree {
  // Both vectors have a slot for every uint16_t, so any number from Childs is a valid index; one
  // that names no record has type 0 and no Childs.
  std::vector<uint8_t> Type;
  std::vector<std::vector<uint16_t>> Childs;

  explicit TTree(const TTableData& table, int32_t typeOffset, const TArrayField& childs)
      : Type(65536, 0), Childs(65536) {
    std::vector<uint8_t> buffer(static_cast<size_t>(table.RecordSize()));
    for (const TStoredRecord& stored : table.Records) {
      if (stored.RecNo <= 0 || stored.RecNo > 0xFFFF) continue;
      table.Unpack(stored, buffer.data());
      Type[stored.RecNo] = GetU8(buffer.data(), typeOffset);
      auto& list = Childs[stored.RecNo];
      const int32_t count = childs.Count(buffer.data());
      for (int32_t e = 0; e < count; ++e) list.push_back(GetU16(buffer.data(), childs.Element(e)));
    }
  }
};

// The members of the subtree the searches build from `root`: the root, the
// Childs of every record reached, and the records reached through Childs of
// expandable records (expandable(type) and depth <= kSubtreeDepth). Breadth
// first, so that every record is reached at its smallest depth.
template <typename Expandable>
void Subtree(const TTree& tree, int32_t root, Expandable expandable,
             std::vector<int32_t>& reachedStamp, std::vector<int32_t>& memberStamp, int32_t stamp,
             std::vector<int32_t>& members) {
  // Two stamps are needed because a record can be a member without being queued: a child of an
  // unexpandable record counts but is not followed, and may still be reached by another path.
  // `stamp` must be new and nonzero for each call, which saves clearing the 65536 entries; the
  // marks also end cycles. `root` must be below 65536.
  members.clear();
  std::vector<std::pair<int32_t, int32_t>> queue{{root, 0}};
  reachedStamp[root] = stamp;
  if (memberStamp[root] != stamp) {
    memberStamp[root] = stamp;
    members.push_back(root);
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const auto [node, depth] = queue[head];
    // Records at depth 9 still queue their Childs at depth 10; those at depth 10 add theirs as
    // members and queue nothing.
    const bool expand = expandable(tree.Type[node]) && depth <= kSubtreeDepth;
    for (uint16_t child : tree.Childs[node]) {
      if (memberStamp[child] != stamp) {
        memberStamp[child] = stamp;
        members.push_back(child);
      }
      if (expand && reachedStamp[child] != stamp) {
        reachedStamp[child] = stamp;
        queue.emplace_back(child, depth + 1);
      }
    }
  }
}

// Case and ё folded, each run of digits replaced by its length and its digits
// without leading zeros, so that numbers compare by value.
std::string SortText(const std::string& cp1251) {
  std::string out;
  out.reserve(cp1251.size() + 4);
  size_t i = 0;
  while (i < cp1251.size()) {
    const auto c = static_cast<uint8_t>(cp1251[i]);
    // "9" becomes the byte 1 and "9", "12" the byte 2 and "12", so 9 sorts before 12 although the
    // character '9' is greater than '1'.
    if (c >= '0' && c <= '9') {
      size_t end = i;
      while (end < cp1251.size() && cp1251[end] >= '0' && cp1251[end] <= '9') ++end;
      // The last digit is always kept, so "000" becomes "0" with length 1, and "007" becomes "7".
      size_t start = i;
      while (start + 1 < end && cp1251[start] == '0') ++start;
      out += static_cast<char>(end - start);
      out.append(cp1251, start, end - start);
      i = end;
      continue;
    }
    uint8_t lower = LowerCp1251(c);
    // In cp1251 ё lies outside the run of the other lower-case letters and would otherwise sort
    // before а.
    if (lower == 0xB8) lower = 0xE5;  // ё -> е
    out += static_cast<char>(lower);
    ++i;
  }
  return out;
}

std::string BeforeCaret(const std::string& text) {
  const size_t caret = text.find('^');
  return caret == std::string::npos ? text : text.substr(0, caret);
}

// The facts later steps need of a firm, kept so that each firm record is unpacked only once.
struct TFirm {
  int32_t Id = 0;
  int32_t Parent = 0;
  int32_t NameRec = 0;
  int32_t AddressRec = 0;
  uint16_t Rubric = 0;
  uint16_t Street = 0;
  bool Fax = false;
};

}  // namespace

TDerivedFields::TDerivedFields(const TSource& source) : FSource(source) {
  FTables.resize(source.Tables.size());
  if (source.Kind == TSchemaKind::kBook) ComputeBook(source);
}

void TDerivedFields::ComputeBook(const TSource& source) {
  using namespace book;
  auto position = [&](std::string_view name) {
    for (size_t i = 0; i < source.Tables.size(); ++i)
      if (source.Tables[i].Def->Name == name) return i;
    return SIZE_MAX;
  };
  // All eight tables must exist in the source, since the results are dereferenced directly.
  const TTableData& company = *source.Table("dbCompany");
  const TTableData& streets = *source.Table("dbStreet");
  const TTableData& rubrics = *source.Table("dbRubric");
  const TTableData& names = *source.Table("dbName");
  const TTableData& regions = *source.Table("dbRegion");
  const TTableData& dics = *source.Table("dbDic");
  const TTableData& dicTypes = *source.Table("dbDicType");
  const TTableData& addresses = *source.Table("dbAddress");
  FCompany = position("dbCompany");
  FOrderOffset = company::kOrderByAddr;
  FInfoOffset = company::kInfoByte;

  // Facts of every firm record and the counts by referenced record.
  const size_t firmCount = company.Records.size();
  std::vector<TFirm> firms(firmCount);
  std::vector<int32_t> perStreet(65536, 0), perRubric(65536, 0), perRegion(256, 0),
      perDic(65536, 0);
  // Records are in ascending order of number, so the last one has the highest and sets the size of
  // perName.
  const int32_t maxName = names.Records.empty() ? 0 : names.Records.back().RecNo;
  std::vector<int32_t> perName(static_cast<size_t>(maxName) + 1, 0);
  // Holds the index of the last firm that counted a value, so a firm listing 5, 5, 7 adds one to 5
  // and one to 7. It starts at -1 because 0 is the index of a firm.
  std::vector<int32_t> dicStamp(65536, -1);
  std::vector<uint8_t> buffer(static_cast<size_t>(company.RecordSize()));
  auto countName = [&](int32_t rec) {
    // References to 0 or past the last name are not counted, which keeps the index in range.
    if (rec > 0 && rec <= maxName) ++perName[static_cast<size_t>(rec)];
  };
  for (size_t i = 0; i < firmCount; ++i) {
    company.Unpack(company.Records[i], buffer.data());
    const uint8_t* r = buffer.data();
    TFirm& firm = firms[i];
    firm.Id = GetI32(r, company::kID);
    firm.Parent = GetI32(r, company::kParentID);
    firm.NameRec = GetI32(r, company::kNameRec);
    firm.AddressRec = GetI32(r, company::kAddressRec);
    firm.Rubric = GetU16(r, company::kRubricRec);
    firm.Street = GetU16(r, company::kStreetRec);
    const int32_t phones = company::kPhFax.Count(r);
    for (int32_t e = 0; e < phones; ++e)
      if (GetU8(r, company::kPhFax.Element(e) + company::kPhNumberType) == 2) firm.Fax = true;
    ++perStreet[firm.Street];
    ++perRubric[firm.Rubric];
    ++perRegion[GetU8(r, company::kRegionRec)];
    const int32_t upname = GetI32(r, company::kUpnameRec);
    countName(firm.NameRec);
    // A firm whose two name references agree counts once for that name.
    if (upname != firm.NameRec) countName(upname);
    const int32_t dicCount = company::kDic.Count(r);
    for (int32_t e = 0; e < dicCount; ++e) {
      const uint16_t v = GetU16(r, company::kDic.Element(e));
      if (dicStamp[v] == static_cast<int32_t>(i)) continue;
      dicStamp[v] = static_cast<int32_t>(i);
      ++perDic[v];
    }
  }
  // Firm record 0 counts belong to no record.
  perStreet[0] = perRubric[0] = perRegion[0] = perDic[0] = 0;

  // Shared by the Subtree calls for streets and rubrics. Entries start at 0 and the first stamp is
  // 1, so nothing looks visited; one running counter keeps a stamp from being used twice.
  std::vector<int32_t> reached(65536, 0), member(65536, 0), members;
  int32_t stamp = 0;
  auto sumOver = [](const std::vector<int32_t>& list, const std::vector<int32_t>& counts) {
    // The sum is taken in 64 bits and capped at INT32_MAX. A member 0 adds nothing, since its
    // count was cleared above.
    int64_t sum = 0;
    for (int32_t m : list) sum += counts[static_cast<size_t>(m)];
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  };

  {  // Streets.
    TTree tree(streets, street::kStreetType, street::kChilds);
    TTableValues& values = FTables[position("dbStreet")];
    values.HowChildsOffset = street::kHowChilds;
    // A street's value covers its own firms and those of its members, each member once however
    // many paths lead to it.
    for (const TStoredRecord& stored : streets.Records) {
      Subtree(
          tree, stored.RecNo, [](uint8_t type) { return type != 0; }, reached, member, ++stamp,
          members);
      values.HowChilds.push_back(sumOver(members, perStreet));
    }
  }
  {  // Rubrics and groups.
    TTree tree(rubrics, rubric::kRubricType, rubric::kChilds);
    TTableValues& values = FTables[position("dbRubric")];
    values.HowChildsOffset = rubric::kHowChilds;
    for (const TStoredRecord& stored : rubrics.Records) {
      // Type 0 counts its own firms. Type 1 itself fails the test t >= 2, so its members are the
      // record and its direct Childs, whose firms are summed. For the other types the value is a
      // flag: 1 when a child has type 2 or more, else 0.
      const uint8_t type = tree.Type[stored.RecNo];
      int32_t value = 0;
      if (type == 0) {
        value = perRubric[stored.RecNo];
      } else if (type == 1) {
        Subtree(
            tree, stored.RecNo, [](uint8_t t) { return t >= 2; }, reached, member, ++stamp,
            members);
        value = sumOver(members, perRubric);
      } else {
        for (uint16_t child : tree.Childs[stored.RecNo])
          if (tree.Type[child] >= 2) value = 1;
      }
      values.HowChilds.push_back(value);
    }
  }
  {  // Names, regions, values.
    TTableValues& n = FTables[position("dbName")];
    n.HowChildsOffset = name::kHowChilds;
    for (const TStoredRecord& stored : names.Records)
      n.HowChilds.push_back(perName[static_cast<size_t>(stored.RecNo)]);
    TTableValues& g = FTables[position("dbRegion")];
    g.HowChildsOffset = region::kHowChilds;
    // A firm stores its region in a single byte, so a region numbered above 255 cannot be
    // referenced and gets 0.
    for (const TStoredRecord& stored : regions.Records)
      g.HowChilds.push_back(stored.RecNo <= 255 ? perRegion[static_cast<size_t>(stored.RecNo)] : 0);
    TTableValues& d = FTables[position("dbDic")];
    d.HowChildsOffset = dic::kHowChilds;
    for (const TStoredRecord& stored : dics.Records)
      d.HowChilds.push_back(stored.RecNo <= 0xFFFF ? perDic[static_cast<size_t>(stored.RecNo)] : 0);
  }
  {  // Kinds: the number of their values.
    std::vector<int32_t> perType(256, 0);
    std::vector<uint8_t> dicBuffer(static_cast<size_t>(dics.RecordSize()));
    for (const TStoredRecord& stored : dics.Records) {
      dics.Unpack(stored, dicBuffer.data());
      ++perType[GetU8(dicBuffer.data(), dic::kDicTypeRec)];
    }
    TTableValues& t = FTables[position("dbDicType")];
    t.HowChildsOffset = dictype::kHowChilds;
    for (const TStoredRecord& stored : dicTypes.Records)
      t.HowChilds.push_back(stored.RecNo <= 255 ? perType[static_cast<size_t>(stored.RecNo)] : 0);
  }

  // infoByte bits.
  std::unordered_map<int32_t, int32_t> recordsById;
  std::unordered_set<int32_t> heads;          // IDs with branches
  std::unordered_set<int64_t> headsInRubric;  // (ID, rubric) with branches
  for (const TFirm& firm : firms) {
    ++recordsById[firm.Id];
    // A firm that names itself as parent is not a branch.
    if (firm.Parent != 0 && firm.Parent != firm.Id) {
      heads.insert(firm.Parent);
      // The ID is shifted past the 16 bits of the rubric, so two pairs cannot collide: ID 3 with
      // rubric 5 gives 196613.
      headsInRubric.insert((static_cast<int64_t>(firm.Parent) << 16) | firm.Rubric);
    }
  }
  FInfoBits.resize(firmCount);
  for (size_t i = 0; i < firmCount; ++i) {
    const TFirm& firm = firms[i];
    uint8_t bits = 0;
    if (firm.Fax) bits |= 0x01;
    // find() leaves the map as it is; operator[] would add the missing ID, and the next firm with
    // that parent would then seem to have one.
    if (firm.Parent != 0 && recordsById.find(firm.Parent) == recordsById.end()) bits |= 0x10;
    if (recordsById[firm.Id] > 1) bits |= 0x40;
    // A firm with a rubric needs a branch in that same rubric; for a firm with rubric 0 a branch
    // in any rubric counts.
    const bool branches =
        firm.Rubric != 0
            ? headsInRubric.count((static_cast<int64_t>(firm.Id) << 16) | firm.Rubric) > 0
            : heads.count(firm.Id) > 0;
    if (branches) bits |= 0x80;
    FInfoBits[i] = bits;
  }

  // orderByAddr: the rank in address order.
  std::vector<std::string> streetKey(65536);
  {
    std::vector<uint8_t> b(static_cast<size_t>(streets.RecordSize()));
    for (const TStoredRecord& stored : streets.Records) {
      if (stored.RecNo > 0xFFFF) continue;
      streets.Unpack(stored, b.data());
      streetKey[static_cast<size_t>(stored.RecNo)] =
          SortText(BeforeCaret(GetStr(b.data(), street::kName, kSlot256)));
    }
  }
  std::vector<std::string> keys(firmCount);
  std::vector<uint8_t> addressBuffer(static_cast<size_t>(addresses.RecordSize()));
  std::vector<uint8_t> nameBuffer(static_cast<size_t>(names.RecordSize()));
  for (size_t i = 0; i < firmCount; ++i) {
    const TFirm& firm = firms[i];
    std::string& key = keys[i];
    uint16_t streetRec = firm.Street;
    const TStoredRecord* address = firm.AddressRec > 0 ? addresses.Find(firm.AddressRec) : nullptr;
    if (address != nullptr) {
      addresses.Unpack(*address, addressBuffer.data());
      // The address's street is used only when the firm names none itself.
      if (streetRec == 0) streetRec = GetU16(addressBuffer.data(), address::kStreetRec);
    }
    // The first byte puts firms without a street after those with one. Street "Abc" with house
    // "12" and no other part gives 0, "abc", 0, 2, "12", five zero bytes and then the name.
    key += streetRec != 0 ? '\x00' : '\x01';
    key += streetKey[streetRec];
    // Empty parts keep their separator, so house is compared with house. The zero byte sorts
    // lowest, so a street whose name begins another's comes first whatever the house numbers are.
    for (int32_t part : {address::kHouse, address::kFraction, address::kBuilding, address::kStroen,
                         address::kPossession}) {
      key += '\x00';
      if (address != nullptr) key += SortText(GetStr(addressBuffer.data(), part, kSlot11));
    }
    key += '\x00';
    if (const TStoredRecord* name = firm.NameRec > 0 ? names.Find(firm.NameRec) : nullptr) {
      names.Unpack(*name, nameBuffer.data());
      key += SortText(GetStr(nameBuffer.data(), name::kName, kSlot256));
    }
  }
  std::vector<uint32_t> order(firmCount);
  std::iota(order.begin(), order.end(), 0u);
  // Records are in ascending record numbers, so ties keep that order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  FOrderByAddr.assign(firmCount, 0);
  // Turns the sorted list of firms into a rank for each firm: with order {2, 0, 1}, firm 2 gets 1,
  // firm 0 gets 2 and firm 1 gets 3.
  for (size_t rank = 0; rank < firmCount; ++rank)
    FOrderByAddr[order[rank]] = static_cast<int32_t>(rank + 1);
}

void TDerivedFields::Apply(size_t table, size_t index, uint8_t* record) const {
  const TStoredRecord& stored = FSource.Tables[table].Records[index];
  const TTableValues& values = FTables[table];
  // A negative offset means that the table has no HowChilds value to write.
  if (values.HowChildsOffset >= 0 && !(stored.Given & kGivenHowChilds))
    PutI32(record, values.HowChildsOffset, values.HowChilds[index]);
  if (table != FCompany) return;
  if (!(stored.Given & kGivenOrderByAddr)) PutI32(record, FOrderOffset, FOrderByAddr[index]);
  if (!(stored.Given & kGivenInfoByte)) {
    // Bits set in InfoMask are taken from the source and the rest from the computed value: 0x81
    // with mask 0x80 and InfoBits 0 gives 0x01.
    const uint8_t bits = static_cast<uint8_t>((FInfoBits[index] & ~stored.InfoMask) |
                                              (stored.InfoBits & stored.InfoMask));
    PutU8(record, FInfoOffset, bits);
  }
}

}  // namespace zor::source
