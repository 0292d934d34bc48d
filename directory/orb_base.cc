/*
 * Binds the engine's tables and indexes to the directory's typed classes and answers lookups with
 * record sets. The Create functions open an index, note its owner table and, for computed keys,
 * give the engine an adapter that forwards to the caller's callback. Queries then tag their
 * results with the owner's number, and lookups on ordered indexes first turn the value into a key
 * of the field's own width. IdIndex has to be set before a lookup by ID. Text is folded through
 * tables built once, on first use.
 */
#include "directory/orb_base.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>

#include "directory/debug_log.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/path_case.h"
#include "engine/tables/tables_registry.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"

namespace zor {

// The last argument is the class id. A stored book brings its tables and indexes back by these
// ids, so a changed number would no longer match existing databases.
ORB_CLASS_DEFINE(TvntTable, orb::TAbstractBaseV01, 120)
ORB_CLASS_DEFINE(TvntRelationIndex, orb::TBitIndCtV01, 121)
ORB_CLASS_DEFINE(TvntStringIndex, orb::TOrbIndexV01, 122)
ORB_CLASS_DEFINE(TvntIntegerIndex, orb::TBitIndexV01, 123)
ORB_CLASS_DEFINE(TvntFlagIndex, orb::TBitIndCtV01, 124)
ORB_CLASS_DEFINE(TvntUsualIndex, orb::TUsualIndV01, 125)

bool MainFileExists(const std::string& base, int32_t mode) {
  const std::string main = base + ".db1";
  std::error_code error;
  // The overload with an error code returns false on a file system error, where the other one
  // would throw. Modes other than 0 and -1 test the name exactly as given.
  return std::filesystem::exists(mode == 0 || mode == -1 ? orb::FindNoCase(main) : main, error);
}

void RegisterDirectoryClasses() {
  orb::OrbGuard guard;
  // Set only after the last registration. If one of them throws, the next call starts over, and
  // the test in the loop skips the classes that already got in.
  static bool done = false;
  if (done) return;
  orb::RegisterTableClasses();
  for (const orb::TOrbClass* cls :
       {&TvntTable::Class(), &TvntRelationIndex::Class(), &TvntStringIndex::Class(),
        &TvntIntegerIndex::Class(), &TvntFlagIndex::Class(), &TvntUsualIndex::Class()}) {
    if (orb::RegisteredClass(cls->id) != cls) orb::RegisterOrbClass(*cls);
  }
  done = true;
}

// ---------------------------------------------------------------------------
// Character tables

namespace {

// The three strings are read by position: a letter here folds to the character at the same place
// in kFolded, whose lower case stands at that place in kLowered. Counting from 0, place 32 holds
// Й, Й, й and place 127 holds Ё, Е, е.
constexpr std::string_view kLetters =
    u8"йцукенгшщзхъфывапролджэячсмитьбюЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ"
    u8"qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM1234567890ёЁ"_cp;
constexpr std::string_view kFolded =
    u8"йцукенгшщзхъфывапролджэячсмитьбюЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ"
    u8"qwertyuiopasdfghjklzxcvbnmQWERTYUIOPASDFGHJKLZXCVBNM1234567890еЕ"_cp;
constexpr std::string_view kLowered =
    u8"йцукенгшщзхъфывапролджэячсмитьбюйцукенгшщзхъфывапролджэячсмитьбю"
    u8"qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnm1234567890ее"_cp;
constexpr std::string_view kExtra = "&@%'";
// Sizes count bytes in code page 1251, one per character: 64 Russian letters, 52 Latin ones, 10
// digits, ё and Ё. Unequal lengths would pair the wrong characters.
static_assert(kLetters.size() == 128 && kFolded.size() == 128 && kLowered.size() == 128);

TWordChars BuildWordChars() {
  orb::TCharMap map;
  orb::BuildCharMap(std::string(kLetters).c_str(), std::string(kFolded).c_str(),
                    std::string(kLowered).c_str(), std::string(kExtra).c_str(), 0, map);
  TWordChars chars{};
  chars.LetterSet = map.LetterSet;
  chars.ExtraSet = map.ExtraSet;
  for (int i = 0; i < 32; ++i)
    chars.WordSet.Bits[i] = static_cast<uint8_t>(map.LetterSet.Bits[i] | map.ExtraSet.Bits[i]);
  std::memcpy(chars.FoldTable, map.FoldTable, 256);
  std::memcpy(chars.LowerTable, map.LowerTable, 256);
  return chars;
}

}  // namespace

const TWordChars& WordChars() {
  static const TWordChars chars = BuildWordChars();
  return chars;
}

// ---------------------------------------------------------------------------
// Helpers

namespace {

int32_t TagOf(const TvntTable* table) {
  return table ? table->TableNumber() : 0;
}

TBitIDRef Tagged(TBitIDRef set, const TvntTable* table) {
  if (set) set->SetTag(TagOf(table));
  return set;
}

// The type of the field an index is built on (the first field with its
// IndexID); 0 when the owner's declaration has none.
uint8_t IndexedFieldType(const orb::TAbstractBaseIndex& index) {
  const orb::TObjType* type = index.Owner() ? index.Owner()->RecordType() : nullptr;
  if (!type) return 0;
  for (const orb::TFieldDecl& field : type->Fields()) {
    // Groups are passed over below, so an IndexID on a group cannot decide the key type.
    if (field.FieldType == orb::ftEnd) break;
    if (field.FieldType != orb::ftGroup && field.IndexID == index.Id()) return field.FieldType;
  }
  return 0;
}

// A key of an ordered index, laid out as the indexed field stores it.
struct TIntegerKey {
  // The members share one address, so a pointer to the key can be passed on whatever its type. The
  // member written must be the one that the index's comparison reads.
  union {
    uint8_t Byte;
    uint16_t Word;
    int32_t Long;
    double Quad;
  };
};

// The key of an integer value for a field type; false when the type cannot
// hold the value (or is not numeric), so nothing can match.
bool MakeIntegerKey(uint8_t fieldType, int32_t value, TIntegerKey& key) {
  switch (fieldType) {
    case orb::ftByte:
      // Without the range test the cast would wrap: 256 would become 0 and find the records
      // holding 0.
      if (value < 0 || value > std::numeric_limits<uint8_t>::max()) return false;
      key.Byte = static_cast<uint8_t>(value);
      return true;
    case orb::ftWord:
      // Likewise 65556 would become 20, and -1 would become 65535.
      if (value < 0 || value > std::numeric_limits<uint16_t>::max()) return false;
      key.Word = static_cast<uint16_t>(value);
      return true;
    case orb::ftLong:
      key.Long = value;
      return true;
    case orb::ftQuad:
      key.Quad = value;
      return true;
    default:
      return false;
  }
}

// Records of an ordered index whose key equals value; an untagged handle.
TBitIDRef EqualRecords(orb::TUsualIndV01& index, int32_t value) {
  orb::OrbGuard guard;
  TIntegerKey key;
  // An impossible value gives an empty set, not null, so callers can use the result without a
  // test.
  if (!MakeIntegerKey(IndexedFieldType(index), value, key)) return orb::NewBitID();
  // The same key serves as both bounds of a closed range, which leaves just the equal records.
  return orb::MakeBitID(index.SearchTwoTerms(&key, &key, orb::rbLessEq, orb::rbGreaterEq));
}

// CountVal adapters: the engine asks for elements 1, 2, ... until false.
bool RelationKeys(void* data, orb::TAbstractBaseIndex*, int32_t, void* output,
                  const uint8_t* record, int32_t element, int32_t) {
  auto* index = static_cast<TvntRelationIndex*>(data);
  if (!index->KeyFunc || !record) return false;
  int32_t key = 0;
  if (!index->KeyFunc(index->KeyFuncData, record, element, key)) return false;
  std::memcpy(output, &key, 4);
  return true;
}

// Bounds the calls of a flag function for one element.
constexpr int32_t kMaxFlagCalls = 4096;

// Element e is the e-th non-zero flag, so that flag 0 is never indexed.
bool RecordFlags(void* data, orb::TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                 int32_t element, int32_t) {
  auto* index = static_cast<TvntFlagIndex*>(data);
  if (!index->FlagFunc || !record) return false;
  // Counting starts again from k = 1 for each element, since nothing is kept between calls. If the
  // callback yields 0, 0, 303 and then stops, element 1 is found at k = 3 and gets 303; element 2
  // meets the stop at k = 4 and returns false.
  int32_t found = 0;
  for (int32_t k = 1; k <= kMaxFlagCalls; ++k) {
    int32_t flag = 0;
    if (!index->FlagFunc(index->FlagFuncData, record, k, flag)) return false;
    if (flag != 0 && ++found == element) {
      std::memcpy(output, &flag, 4);
      return true;
    }
  }
  return false;
}

// Output: a 256-byte short string. An empty text is not indexed.
bool RecordText(void* data, orb::TAbstractBaseIndex*, int32_t, void* output, const uint8_t* record,
                int32_t element, int32_t) {
  auto* index = static_cast<TvntStringIndex*>(data);
  if (!index->KeyFunc || !record) return false;
  std::string text;
  if (!index->KeyFunc(index->KeyFuncData, record, element, text) || text.empty()) return false;
  // The length must fit the one byte in front of the text: 300 bytes are cut to 255, which fills
  // the output.
  const size_t length = std::min<size_t>(text.size(), 255);
  auto* out = static_cast<uint8_t*>(output);
  out[0] = static_cast<uint8_t>(length);
  std::memcpy(out + 1, text.data(), length);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Indexes

TBitIDRef TvntRelationIndex::RecordsReferring(int32_t masterRecNo) {
  orb::OrbGuard guard;
  return Tagged(orb::KeySet(*this, masterRecNo), OwnerTable);
}

TBitIDRef TvntRelationIndex::nRec2MasterNRec(const TBitIDRef& set, orb::TProgressFn progress,
                                             void* argument) {
  if (!set) return nullptr;
  orb::OrbGuard guard;
  const int32_t tag = set->GetTag();
  if (tag != 0 && tag != TagOf(MasterTable))
    DebugMessage("Warning: invalid call to nRec2MasterNRec");
  orb::OrbPtr<orb::TBitArrayV01> owners =
      orb::MapThrough(*this, orb::BitsOf(*set), progress, argument);
  if (!owners) return nullptr;
  return orb::MakeBitID(std::move(owners), TagOf(OwnerTable));
}

// A separator is written late, when the next word character arrives, and only if a word came
// before it. For "a, b" the comma and the space just set gap; b then adds the zero byte and
// itself. Letter case is kept.
void TvntStringIndex::Tokenize(const std::string& text, std::string& words) {
  const TWordChars& chars = WordChars();
  const orb::TCharSet& wordSet = WordCharSet();
  words.clear();
  bool gap = false;
  for (char ch : text) {
    const uint8_t folded = chars.FoldTable[static_cast<uint8_t>(ch)];
    // 0 marks a character outside the words in the fold table and is also the separator in the
    // result, so it cannot be part of a word.
    if (folded == 0 || !wordSet.Has(folded)) {
      gap = true;
      continue;
    }
    if (gap && !words.empty()) words.push_back('\0');
    gap = false;
    words.push_back(static_cast<char>(folded));
    if (words.size() > 255) break;
  }
  // One step can add a separator and a character, so the length may reach 257 before the loop
  // stops. With 254 letters, a space and b it reaches 256; cutting to 255 leaves a zero byte at
  // the end, which the next loop removes.
  if (words.size() > 255) words.resize(255);
  while (!words.empty() && words.back() == '\0') words.pop_back();
}

TBitIDRef TvntStringIndex::SearchWord(const std::string& word, int32_t mode,
                                      orb::TProgressFn progress, void* argument) {
  orb::OrbGuard guard;
  orb::OrbPtr<orb::TBitArrayV01> found = Search(word, mode, progress, argument);
  if (!found) return nullptr;
  return orb::MakeBitID(std::move(found), TagOf(OwnerTable));
}

TBitIDRef TvntIntegerIndex::RecordsWithValue(int32_t value) {
  orb::OrbGuard guard;
  return Tagged(orb::KeySet(*this, value), OwnerTable);
}

TBitIDRef TvntFlagIndex::RecordsWithFlag(int32_t flag) {
  orb::OrbGuard guard;
  if (flag < MinFlag || flag > MaxFlag)
    DebugMessage(orb::StrFmt("Invalid flag value: %d, flag value must be in [%d..%d]", flag,
                             MinFlag, MaxFlag));
  return Tagged(orb::KeySet(*this, flag), OwnerTable);
}

TBitIDRef TvntUsualIndex::RecordsWithValue(int32_t value) {
  return Tagged(EqualRecords(*this, value), OwnerTable);
}

// ---------------------------------------------------------------------------
// TvntTable

TvntTable::TvntTable(uint8_t id, int32_t address, orb::TAbstractPacketContainer* container)
    : orb::TAbstractBaseV01(id, address, container) {}

namespace {

// The field of a table's declaration by name; "Field %s not found" when absent.
const orb::TFieldDecl& RequireField(const TvntTable& table, const std::string& name) {
  const orb::TObjType* type = table.RecordType();
  const orb::TFieldDecl* field = type ? type->FindField(name) : nullptr;
  if (!field) orb::OrbErrorFmt("Field %s not found", name.c_str());
  return *field;
}

}  // namespace

// Opens or creates the index of exactly class T under `number` in the index
// container; a database that cannot create a missing one raises.
template <class T>
static T* OpenIndex(TvntTable& table, uint8_t number) {
  orb::TAbstractBaseIndex* index = table.GetIndex(number, kIndexContainer, false, T::Class());
  if (!index)
    orb::OrbErrorFmt("Index %d (%s) not found in table %s", number, T::Class().name,
                     table.Name().c_str());
  return static_cast<T*>(index);
}

bool TvntTable::FindByID(int32_t id, int32_t& recNo) {
  orb::OrbGuard guard;
  // Cleared first, so each false return leaves 0 in recNo.
  recNo = 0;
  if (!IdIndex) orb::OrbErrorFmt("Index by \"ID\" not found in table %s", Name().c_str());
  TIntegerKey key;
  if (!MakeIntegerKey(IndexedFieldType(*IdIndex), id, key)) return false;
  int32_t entry = 0;
  if (!IdIndex->FindRecord(&key, entry)) return false;
  // Bits of the index entry outside the record number must not reach the caller.
  recNo = entry & orb::kRecordMask;
  return true;
}

// Unlike FindByID, this returns all the records when several share the ID. A missing IdIndex is an
// error, not an empty answer.
TBitIDRef TvntTable::RecordsWithID(int32_t id) {
  if (!IdIndex) orb::OrbErrorFmt("Index by \"ID\" not found in table %s", Name().c_str());
  return EqualRecords(*IdIndex, id);
}

TBitIDRef TvntTable::AllRecords() {
  orb::OrbGuard guard;
  return orb::MakeBitID(ExistingRecords(), TableNumber());
}

TvntUsualIndex* TvntTable::CreateUsualIndex(const std::string& fieldName) {
  orb::OrbGuard guard;
  const orb::TObjType* type = RecordType();
  const orb::TFieldDecl* field = type ? type->FindField(fieldName) : nullptr;
  if (!field) return nullptr;
  // Taken before the index is opened, so that a field type without a comparison raises before an
  // index is created for it.
  const orb::TKeyCompare compare = orb::KeyCompareForType(field->FieldType);
  // The field's IndexID is the index number. IndexedFieldType later goes the other way, from
  // number to field, to choose the key width.
  auto* index = OpenIndex<TvntUsualIndex>(*this, field->IndexID);
  index->OwnerTable = this;
  index->SetCompare(compare);
  return index;
}

TvntRelationIndex* TvntTable::CreateRelationIndex(TvntTable* masterTable,
                                                  const std::string& fieldName) {
  orb::OrbGuard guard;
  const orb::TFieldDecl& field = RequireField(*this, fieldName);
  auto* index = OpenIndex<TvntRelationIndex>(*this, field.IndexID);
  index->OwnerTable = this;
  index->MasterTable = masterTable;
  return index;
}

TvntRelationIndex* TvntTable::CreateRelationIndexByCallback(uint8_t indexNumber,
                                                            TvntTable* masterTable,
                                                            TRelationKeyFunc keyFunc, void* data) {
  orb::OrbGuard guard;
  auto* index = OpenIndex<TvntRelationIndex>(*this, indexNumber);
  index->OwnerTable = this;
  index->MasterTable = masterTable;
  index->KeyFunc = keyFunc;
  index->KeyFuncData = data;
  // Set last, so that KeyFunc and its data are in place before the engine can call the adapter.
  // The caller must keep data alive while the index may ask for keys.
  index->SetCountVal(&RelationKeys, index);
  return index;
}

TvntIntegerIndex* TvntTable::CreateIntegerIndex(const std::string& fieldName) {
  orb::OrbGuard guard;
  const orb::TFieldDecl& field = RequireField(*this, fieldName);
  auto* index = OpenIndex<TvntIntegerIndex>(*this, field.IndexID);
  index->OwnerTable = this;
  return index;
}

TvntFlagIndex* TvntTable::CreateFlagIndex(uint8_t indexNumber, int32_t minFlag, int32_t maxFlag,
                                          TFlagFunc flagFunc, void* data) {
  orb::OrbGuard guard;
  auto* index = OpenIndex<TvntFlagIndex>(*this, indexNumber);
  index->OwnerTable = this;
  index->MinFlag = minFlag;
  index->MaxFlag = maxFlag;
  index->FlagFunc = flagFunc;
  index->FlagFuncData = data;
  index->SetCountVal(&RecordFlags, index);
  return index;
}

TvntStringIndex* TvntTable::CreateStringIndex(const std::string& fieldName, bool wordTable) {
  orb::OrbGuard guard;
  const orb::TFieldDecl& field = RequireField(*this, fieldName);
  auto* index = OpenIndex<TvntStringIndex>(*this, field.IndexID);
  index->OwnerTable = this;
  index->Configure(WordChars().WordSet, WordChars().LowerTable, wordTable);
  return index;
}

TvntStringIndex* TvntTable::CreateStringIndexByCallback(uint8_t indexNumber, bool wordTable,
                                                        TStringKeyFunc keyFunc, void* context) {
  orb::OrbGuard guard;
  auto* index = OpenIndex<TvntStringIndex>(*this, indexNumber);
  index->OwnerTable = this;
  index->KeyFunc = keyFunc;
  index->KeyFuncData = context;
  index->SetCountVal(&RecordText, index);
  index->Configure(WordChars().WordSet, WordChars().LowerTable, wordTable);
  return index;
}

orb::TIntCasheV01* TvntTable::CreateIntCache(const std::string& fieldName) {
  orb::OrbGuard guard;
  const orb::TFieldDecl& field = RequireField(*this, fieldName);
  return OpenIndex<orb::TIntCasheV01>(*this, field.IndexID);
}

// The size is at least 1, so there is storage even for an empty record. The vector is assigned
// again only when the record size changes; until then the pointer and the contents stay the same
// between calls.
uint8_t* TvntTable::Buffer() {
  const auto size = static_cast<size_t>(std::max(RecordSize(), 1));
  if (FBuffer.size() != size) FBuffer.assign(size, 0);
  return FBuffer.data();
}

bool TvntTable::Read(int32_t nRec) {
  orb::OrbGuard guard;
  uint8_t* buffer = Buffer();
  // Cleared before the test of nRec, so that 0 or a negative number does not leave the record read
  // before.
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  if (nRec <= 0) return false;
  try {
    return ReadRecord(nRec, buffer, nullptr, nullptr);
  } catch (...) {
    // The exception may come after part of the record was copied, so a caller that catches it
    // finds zeros instead of half a record.
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    throw;
  }
}

}  // namespace zor
