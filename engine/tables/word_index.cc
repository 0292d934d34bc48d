#include "engine/tables/word_index.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/temp_storage.h"
#include "engine/tables/record_type.h"
#include "engine/tables/table.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE(TOrbIndexV01, TAbstractBitIndexV01, 23)

namespace {

constexpr int32_t kMaxText = 255;
constexpr int32_t kMaxPos = 255;
// Candidates of a positional search few enough to be tested member by member.
constexpr int32_t kFewCandidates = 256;
// A list up to this many times longer than the candidates is merged with
// them; a longer one is searched by galloping.
constexpr ptrdiff_t kMergeRatio = 4;
// Record numbers the RecordToWord file can address.
constexpr int32_t kMaxChainRecords = kMaxVFileSize / 4;

// Header layout.
constexpr int32_t kHdrStorage = 0;
constexpr int32_t kHdrWordTable = 5;
constexpr int32_t kHdrWordToRecord = 6;
constexpr int32_t kHdrNextWord = 10;
constexpr int32_t kHdrRecordToWord = 14;
constexpr int32_t kHdrWordChars = 18;
constexpr int32_t kHdrLockWord = 50;
constexpr int32_t kHdrCharMap = 54;
static_assert(kHdrCharMap + 256 == kWordIndexHeaderSize);

bool NeverCancel(void*, int32_t) {
  return false;
}

int32_t GetLE(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutLE(uint8_t* p, int32_t v) {
  std::memcpy(p, &v, 4);
}

// A temporary set that is erased and freed on every exit path unless released.
class TScratchSet {
 public:
  TScratchSet() : FBits(NewTempBitArray()) {}
  ~TScratchSet() { FreeTempObject(FBits); }
  TScratchSet(const TScratchSet&) = delete;
  TScratchSet& operator=(const TScratchSet&) = delete;
  TBitArrayV01& operator*() const { return *FBits; }
  TBitArrayV01* get() const { return FBits.get(); }
  OrbPtr<TBitArrayV01> Release() { return std::move(FBits); }

 private:
  OrbPtr<TBitArrayV01> FBits;
};

bool IsEmpty(TBitArrayV01& set) {
  return set.First() < 0;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text) {
    if (ch != '\0') {
      word.push_back(ch);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool CharSetEmpty(const TCharSet& set) {
  for (uint8_t b : set.Bits)
    if (b != 0) return false;
  return true;
}

}  // namespace

TOrbIndexV01::TOrbIndexV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractBitIndexV01(id, address, container) {}

[[noreturn]] void TOrbIndexV01::Damaged(const char* what) const {
  OrbErrorFmt("Damaged %s of %s", what, ClassName());
}

// ---------------------------------------------------------------------------
// Persistence

void TOrbIndexV01::ReleaseMembers() {
  FKeyLists.clear();
  FKeyMembers.clear();
  FKeyMembers.shrink_to_fit();
  FKeyBits.clear();
  FKeyBits.shrink_to_fit();
  FWordRecords.clear();
  FWordRecords.shrink_to_fit();
  FWordRecordsRead = false;
  FListed.clear();
  FListed.shrink_to_fit();
  FMarks.clear();
  FMarks.shrink_to_fit();
  FImages.reset();
  FSort.reset();
  FStorage.reset();
  FWordToRecord.reset();
  FRecordToWord.reset();
  FNextWord.reset();
  FreeLockObjects();
}

bool TOrbIndexV01::IsModified() {
  bool modified = FModified;
  if (FStorage && FStorage->NeedsSave()) modified = true;
  for (TVirtualFileV02* f : {FWordToRecord.get(), FRecordToWord.get(), FNextWord.get()})
    if (f && f->NeedsSave()) modified = true;
  if (LockObjectsModified() || FImages) modified = true;
  return modified;
}

void TOrbIndexV01::LoadFrom(int32_t address) {
  OrbGuard guard;
  uint8_t h[kWordIndexHeaderSize];
  ReadHeader(address, kWordIndexHeaderSize, h);
  ReleaseMembers();
  if (address != 0) {
    FWordTable = h[kHdrWordTable] == 1;
    std::memcpy(FWordChars.Bits, h + kHdrWordChars, sizeof(FWordChars.Bits));
    std::memcpy(FCharMap, h + kHdrCharMap, sizeof(FCharMap));
  }
  LoadLockWord(GetLE(h + kHdrLockWord));
  // The storage reads its key list when the index is first searched or changed.
  FStorage = OrbNew<TBitStorageHashe>(0, GetLE(h + kHdrStorage), FContainer, kDeferredLoad);
  if (FWordTable) {
    // The word table is read when the index is first searched or changed.
    FWordToRecord =
        OrbNew<TVirtualFileV02>(0, GetLE(h + kHdrWordToRecord), FContainer, kDeferredLoad);
    FNextWord = OrbNew<TVirtualFileV02>(0, GetLE(h + kHdrNextWord), FContainer, kDeferredLoad);
    FRecordToWord =
        OrbNew<TVirtualFileV02>(0, GetLE(h + kHdrRecordToWord), FContainer, kDeferredLoad);
  }
  if (address == 0 && !FReadOnly) SetModified();
}

void TOrbIndexV01::SaveTo(int32_t& address) {
  OrbGuard guard;
  FlushTableImages();
  uint8_t h[kWordIndexHeaderSize] = {};
  PutLE(h + kHdrStorage, FStorage ? FStorage->Commit() : 0);
  PutLE(h + kHdrLockWord, SaveLockWord());
  h[kHdrWordTable] = FWordTable ? 1 : 0;
  std::memcpy(h + kHdrWordChars, FWordChars.Bits, sizeof(FWordChars.Bits));
  std::memcpy(h + kHdrCharMap, FCharMap, sizeof(FCharMap));
  if (FWordTable) {
    PutLE(h + kHdrWordToRecord, FWordToRecord->Commit());
    PutLE(h + kHdrNextWord, FNextWord->Commit());
    PutLE(h + kHdrRecordToWord, FRecordToWord->Commit());
  }
  FContainer->ReplacePacket(address, kWordIndexHeaderSize, h);
}

void TOrbIndexV01::ClearContents() {
  FKeyLists.clear();
  FKeyMembers.clear();
  FKeyBits.clear();
  FWordRecords.clear();
  FWordRecordsRead = false;
  FImages.reset();
  if (FStorage) FStorage->Erase();
  for (TVirtualFileV02* f : {FWordToRecord.get(), FRecordToWord.get(), FNextWord.get()})
    if (f) f->Erase();
}

void TOrbIndexV01::EraseData(int32_t) {
  OrbGuard guard;
  FSort.reset();  // pending bulk items would refill the erased storage
  ClearContents();
  EraseLockState();
}

void TOrbIndexV01::FreeData() {
  ReleaseMembers();
}

void TOrbIndexV01::BeginBulk() {
  OrbGuard guard;
  const bool fromEmpty = FLockState == lsRebuild && !FReadOnly;
  if (fromEmpty) ClearContents();
  TAbstractBitIndexV01::BeginBulk();
  // Filled entry by entry, each growing chunk would be stored again for every
  // entry; the rebuild keeps the empty word table in memory instead.
  if (fromEmpty && FWordTable && FWordToRecord->Size() == 0 && FRecordToWord->Size() == 0 &&
      FNextWord->Size() == 0)
    FImages = std::make_unique<TTableImage[]>(3);
}

void TOrbIndexV01::AbandonBulk() {
  OrbGuard guard;
  FImages.reset();
  TAbstractBitIndexV01::AbandonBulk();
}

bool TOrbIndexV01::FinishBulk(TProgressFn progress, void* argument) {
  OrbGuard guard;
  try {
    FlushTableImages();
  } catch (...) {
    FSort.reset();
    FBulk = false;
    throw;
  }
  return TAbstractBitIndexV01::FinishBulk(progress, argument);
}

void TOrbIndexV01::Configure(const TCharSet& wordChars, const uint8_t* charMap, bool wordTable) {
  OrbGuard guard;
  bool changed = false;
  if (!CharSetEmpty(wordChars) && std::memcmp(&wordChars, &FWordChars, sizeof(TCharSet)) != 0) {
    FWordChars = wordChars;
    changed = true;
  }
  if (charMap && std::memcmp(charMap, FCharMap, sizeof(FCharMap)) != 0) {
    std::memcpy(FCharMap, charMap, sizeof(FCharMap));
    changed = true;
  }
  // Positional contents mean records, not word numbers: they cannot stay.
  // A read-only index cannot drop them and keeps answering from them. Only
  // this case needs the storage's keys, so that configuring an index with a
  // word table reads none.
  const bool hadContents = wordTable && !FWordTable && FStorage && HasheStorage().KeyCount() > 0;
  if (wordTable && !FWordTable && !(hadContents && FReadOnly)) {
    FWordTable = true;
    FWordToRecord = OrbNew<TVirtualFileV02>(0, 0, FContainer);
    FNextWord = OrbNew<TVirtualFileV02>(0, 0, FContainer);
    FRecordToWord = OrbNew<TVirtualFileV02>(0, 0, FContainer);
    if (hadContents) {
      EraseData(FAddress);
      SetState(lsRebuild, nullptr, nullptr);
    }
    changed = true;
  }
  if (changed && !FReadOnly) SetModified();
}

// ---------------------------------------------------------------------------
// Texts and keys

void TOrbIndexV01::Tokenize(const std::string& text, std::string& words) {
  words = text;
  FilterChars(words, FWordChars, '\0');
}

void TOrbIndexV01::ValueToString(uint8_t fieldType, const uint8_t* value, std::string& text) {
  if (FValueToString) {
    FValueToString(fieldType, value, text);
    return;
  }
  if (fieldType != ftShortStr)
    OrbErrorFmt("Incorrect field type for %s : %d", ClassName(), fieldType);
  text.assign(reinterpret_cast<const char*>(value) + 1, value[0]);
}

std::string TOrbIndexV01::ListText(uint8_t fieldType, const TValueList& values) {
  std::string text;
  std::string value;
  std::string words;
  for (int32_t i = 0; i < values.Count && static_cast<int32_t>(text.size()) <= kMaxText; ++i) {
    value.clear();
    ValueToString(fieldType, values.Items[i], value);
    words.clear();
    Tokenize(value, words);
    if (words.empty()) continue;
    text += words;
    text.push_back('\0');
  }
  if (static_cast<int32_t>(text.size()) > kMaxText) {
    // Cut to 255 bytes, the last word shortened and still ended by a zero.
    text.resize(kMaxText - 1);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    text.push_back('\0');
  }
  return text;
}

void TOrbIndexV01::ApplyByte(uint8_t c, int32_t pos, int32_t doc, bool add, TApply how) {
  int32_t keys[2];
  int n = 0;
  keys[n++] = CharKey(c, pos, true);
  if (FCharMap[c] != 0) keys[n++] = CharKey(FCharMap[c], pos, false);
  for (int i = 0; i < n; ++i) {
    if (how == TApply::kBulk)
      AddBulkItem(keys[i] * 4 + (add ? kAddItem : kRemoveItem), doc);
    else
      PutInKey(keys[i], doc, add);
  }
}

void TOrbIndexV01::ChangeText(int32_t doc, const std::string& oldText, const std::string& newText,
                              TApply how) {
  const size_t common = std::min(oldText.size(), newText.size());
  for (size_t i = 0; i < common; ++i) {
    if (oldText[i] == newText[i]) continue;
    const auto pos = static_cast<int32_t>(i + 1);
    ApplyByte(static_cast<uint8_t>(oldText[i]), pos, doc, false, how);
    ApplyByte(static_cast<uint8_t>(newText[i]), pos, doc, true, how);
  }
  for (size_t i = common; i < oldText.size(); ++i)
    ApplyByte(static_cast<uint8_t>(oldText[i]), static_cast<int32_t>(i + 1), doc, false, how);
  for (size_t i = common; i < newText.size(); ++i)
    ApplyByte(static_cast<uint8_t>(newText[i]), static_cast<int32_t>(i + 1), doc, true, how);
}

void TOrbIndexV01::ApplyWord(const std::string& word, int32_t number, bool add, TApply how) {
  if (how == TApply::kLog) {
    // Only removals reach the deferred state; the touched records are
    // indexed again when it ends.
    if (!add) AppendLog(number, word);
    return;
  }
  for (size_t i = 0; i < word.size(); ++i)
    ApplyByte(static_cast<uint8_t>(word[i]), static_cast<int32_t>(i + 1), number, add, how);
  ApplyByte(0, static_cast<int32_t>(word.size() + 1), number, add, how);
}

// ---------------------------------------------------------------------------
// Updates

void TOrbIndexV01::UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                                const TValueList& oldValues) {
  OrbGuard guard;
  TApply how;
  if (InBulk())
    how = TApply::kBulk;
  else if (FLockState == lsNormal)
    how = TApply::kPut;
  else if (FLockState == lsDeferred)
    how = TApply::kLog;
  else
    return;
  nRec &= kRecordMask;
  // Record 0 does not exist; with the word table its entry heads the free list.
  if (nRec == 0) OrbErrorFmt("Invalid record number 0 for index %s", ClassName());
  const std::string oldText = ListText(fieldType, oldValues);
  const std::string newText = ListText(fieldType, newValues);
  if (oldText == newText) return;
  if (FWordTable) {
    UpdateWords(nRec, oldText, newText, how);
  } else if (how == TApply::kLog) {
    if (!oldText.empty()) AppendLog(nRec, oldText);
  } else {
    ChangeText(nRec, oldText, newText, how);
  }
}

void TOrbIndexV01::UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) {
  OrbGuard guard;
  if (!FCountVal) OrbErrorFmt("CountVal not assigned for index %s", ClassName());
  uint8_t oldText[256] = {};
  uint8_t newText[256] = {};
  TValueList oldList;
  TValueList newList;
  if (oldRecord && FCountVal(FCountValData, this, 0, oldText, oldRecord, 1, nRec))
    oldList.Add(oldText);
  if (newRecord && FCountVal(FCountValData, this, 1, newText, newRecord, 1, nRec))
    newList.Add(newText);
  UpdateValues(nRec, ftShortStr, newList, oldList);
}

TVirtualFileV02& TOrbIndexV01::TableFile(TTableFile file) const {
  switch (file) {
    case tfWordToRecord:
      return *FWordToRecord;
    case tfRecordToWord:
      return *FRecordToWord;
    default:
      return *FNextWord;
  }
}

int32_t TOrbIndexV01::TableCount(TTableFile file) {
  if (!FImages) return IntCount(TableFile(file));
  return static_cast<int32_t>(FImages[file].Entries.size());
}

int32_t TOrbIndexV01::TableGet(TTableFile file, int32_t index) {
  if (!FImages) return TableFile(file).GetInt(index);
  const std::vector<int32_t>& entries = FImages[file].Entries;
  return index >= 0 && static_cast<size_t>(index) < entries.size()
             ? entries[static_cast<size_t>(index)]
             : 0;
}

void TOrbIndexV01::TablePut(TTableFile file, int32_t index, int32_t value) {
  if (!FImages) {
    TableFile(file).PutInt(index, value);
    return;
  }
  // The checks and the message of the file's own PutInt.
  const int64_t position = static_cast<int64_t>(index) * 4;
  if (position < 0 || position + 4 > kMaxVFileSize)
    OrbErrorFmt("VFile range violation: %d",
                static_cast<int32_t>(std::clamp<int64_t>(position + 4, INT32_MIN, INT32_MAX)));
  TTableImage& image = FImages[file];
  const auto at = static_cast<size_t>(index);
  const auto chunk = static_cast<size_t>(position / kChunkSize);
  if (at >= image.Entries.size()) image.Entries.resize(at + 1, 0);
  if (chunk >= image.Written.size()) image.Written.resize(chunk + 1, false);
  image.Entries[at] = value;
  image.Written[chunk] = true;
}

void TOrbIndexV01::FlushTableImages() {
  std::unique_ptr<TTableImage[]> images = std::move(FImages);
  if (!images) return;
  // A file filled entry by entry from empty holds a hole for every chunk no
  // entry was written to, whole stored chunks before its last one and its
  // last chunk up to the end; chunk-sized writes in order leave the same.
  for (TTableFile file : {tfWordToRecord, tfRecordToWord, tfNextWord}) {
    const TTableImage& image = images[file];
    const auto size = static_cast<int64_t>(image.Entries.size()) * 4;
    for (size_t chunk = 0; chunk < image.Written.size(); ++chunk) {
      if (!image.Written[chunk]) continue;
      const int64_t start = static_cast<int64_t>(chunk) * kChunkSize;
      const auto length = static_cast<int32_t>(std::min<int64_t>(kChunkSize, size - start));
      TableFile(file).Write(static_cast<int32_t>(start),
                            &image.Entries[static_cast<size_t>(start / 4)], length);
    }
  }
}

void TOrbIndexV01::RebuildChainsIfNeeded() {
  if (TableCount(tfNextWord) > 1 || TableCount(tfWordToRecord) <= 1) return;
  FlushTableImages();
  const int32_t words = IntCount(*FWordToRecord);
  std::vector<int32_t> wordToRecord(static_cast<size_t>(words));
  FWordToRecord->Read(0, wordToRecord.data(), words * 4);
  int32_t records = 1;
  for (int32_t w = 1; w < words; ++w) {
    const int32_t r = wordToRecord[static_cast<size_t>(w)];
    if (r < 0 || r > kRecordMask || r >= kMaxChainRecords) Damaged("word table");
    records = IntMax(records, r + 1);
  }
  // Each record's chain lists its words in ascending number order, the order
  // in which its words were numbered; record 0 collects the free numbers.
  std::vector<int32_t> head(static_cast<size_t>(records), 0);
  std::vector<int32_t> tail(static_cast<size_t>(records), 0);
  std::vector<int32_t> next(static_cast<size_t>(words), 0);
  for (int32_t w = 1; w < words; ++w) {
    const auto r = static_cast<size_t>(wordToRecord[static_cast<size_t>(w)]);
    if (tail[r] != 0)
      next[static_cast<size_t>(tail[r])] = w;
    else
      head[r] = w;
    tail[r] = w;
  }
  FRecordToWord->Truncate(0);
  FNextWord->Truncate(0);
  FRecordToWord->Write(0, head.data(), records * 4);
  FNextWord->Write(0, next.data(), words * 4);
}

void TOrbIndexV01::UpdateWords(int32_t nRec, const std::string& oldText, const std::string& newText,
                               TApply how) {
  const std::vector<std::string> oldWords = SplitWords(oldText);
  const std::vector<std::string> newWords = SplitWords(newText);
  // The record's entry must fit RecordToWord; checked before anything changes.
  if (!newWords.empty() && nRec >= kMaxChainRecords)
    OrbErrorFmt("VFile range violation: %d", nRec * 4 + 4);
  RebuildChainsIfNeeded();
  const int32_t wordCount = TableCount(tfWordToRecord);

  // Number the old words along the record's chain.
  std::vector<int32_t> oldNums;
  for (int32_t w = TableGet(tfRecordToWord, nRec); w != 0; w = TableGet(tfNextWord, w)) {
    if (oldNums.size() >= oldWords.size() || w < 1 || w >= wordCount ||
        TableGet(tfWordToRecord, w) != nRec)
      Damaged("word table");
    oldNums.push_back(w);
  }
  if (oldNums.size() != oldWords.size()) Damaged("word table");

  // New words take over the numbers of equal old words.
  std::vector<int32_t> newNums(newWords.size(), 0);
  std::vector<bool> claimed(oldWords.size(), false);
  for (size_t j = 0; j < newWords.size(); ++j) {
    for (size_t i = 0; i < oldWords.size(); ++i) {
      if (oldWords[i] != newWords[j]) continue;
      if (!claimed[i]) {
        claimed[i] = true;
        newNums[j] = oldNums[i];
      }
      break;
    }
  }

  // New numbers beyond the free ones must fit the files; checked before
  // anything changes.
  const int32_t nextNew0 = IntMax(1, wordCount);
  auto unnumbered = static_cast<int32_t>(std::count(newNums.begin(), newNums.end(), 0));
  int32_t fresh =
      unnumbered - static_cast<int32_t>(std::count(claimed.begin(), claimed.end(), false));
  for (int32_t w = TableGet(tfRecordToWord, 0); fresh > 0 && w >= 1 && w < wordCount;
       w = TableGet(tfNextWord, w))
    --fresh;
  if (fresh > 0 && nextNew0 + fresh > kMaxChainRecords)
    OrbErrorFmt("VFile range violation: %d", IntMax(nextNew0, kMaxChainRecords) * 4 + 4);

  // Old words left over lose their keys; their numbers become free.
  for (size_t i = 0; i < oldWords.size(); ++i) {
    if (claimed[i]) continue;
    ApplyWord(oldWords[i], oldNums[i], false, how);
    TablePut(tfNextWord, oldNums[i], TableGet(tfRecordToWord, 0));
    TablePut(tfRecordToWord, 0, oldNums[i]);
  }

  // The others get free or new numbers.
  int32_t nextNew = nextNew0;
  for (size_t j = 0; j < newWords.size(); ++j) {
    if (newNums[j] != 0) continue;
    int32_t w = TableGet(tfRecordToWord, 0);
    if (w != 0) {
      if (w < 1 || w >= wordCount) Damaged("word table");
      for (int32_t t : newNums)
        if (t == w) Damaged("word table");
      TablePut(tfRecordToWord, 0, TableGet(tfNextWord, w));
    } else {
      w = nextNew++;
    }
    newNums[j] = w;
    ApplyWord(newWords[j], w, true, how);
  }
  for (int32_t w : newNums) TablePut(tfWordToRecord, w, nRec);

  // Link the record's words in order.
  if (!newNums.empty()) {
    TablePut(tfRecordToWord, nRec, newNums[0]);
    for (size_t j = 0; j < newNums.size(); ++j)
      TablePut(tfNextWord, newNums[j], j + 1 < newNums.size() ? newNums[j + 1] : 0);
  } else if (!oldNums.empty()) {
    TablePut(tfRecordToWord, nRec, 0);
  }
}

// ---------------------------------------------------------------------------
// Deferred state

void TOrbIndexV01::AppendLog(int32_t number, const std::string& bytes) {
  TVirtualFileV02* log = ChangeLog();
  if (!log) OrbErrorFmt("ChangeLog not assigned for index %s", ClassName());
  if (log->Size() < 4) {
    log->Truncate(0);
    const int32_t zero = 0;
    log->Write(0, &zero, 4);
  }
  uint8_t entry[5 + kMaxText];
  PutLE(entry, number);
  entry[4] = static_cast<uint8_t>(bytes.size());
  std::memcpy(entry + 5, bytes.data(), bytes.size());
  log->Append(entry, 5 + static_cast<int32_t>(bytes.size()));
  log->PutInt(0, log->GetInt(0) + 1);
}

void TOrbIndexV01::ReplayChangeLog() {
  TVirtualFileV02* log = ChangeLog();
  if (!log || log->Size() == 0) return;
  const int32_t size = log->Size();
  if (size < 4) Damaged("change log");
  std::vector<uint8_t> data(static_cast<size_t>(size));
  log->Read(0, data.data(), size);
  const int32_t count = GetLE(data.data());
  if (count < 0 || count > (size - 4) / 5) Damaged("change log");
  const int32_t wordCount = FWordTable ? TableCount(tfWordToRecord) : 0;
  int32_t pos = 4;
  for (int32_t k = 0; k < count; ++k) {
    if (size - pos < 5) Damaged("change log");
    const int32_t number = GetLE(&data[static_cast<size_t>(pos)]);
    const int32_t length = data[static_cast<size_t>(pos) + 4];
    pos += 5;
    if (size - pos < length) Damaged("change log");
    const std::string bytes(reinterpret_cast<const char*>(&data[static_cast<size_t>(pos)]),
                            static_cast<size_t>(length));
    pos += length;
    if (FWordTable) {
      if (number < 1 || number >= wordCount || length < 1 || length > kMaxPos - 1)
        Damaged("change log");
      ApplyWord(bytes, number, false, TApply::kBulk);
    } else {
      if (number < 1 || number > kRecordMask) Damaged("change log");
      ChangeText(number, bytes, std::string(), TApply::kBulk);
    }
  }
  if (pos != size) Damaged("change log");
}

bool TOrbIndexV01::LockHook(bool entering, TProgressFn, void*) {
  OrbGuard guard;
  if (entering) return true;
  if (!InBulk() || !Owner()) return false;
  // Logged removals first: the bulk finish removes before it adds, per key.
  ReplayChangeLog();
  if (ChangeLog()) ChangeLog()->Erase();
  if (TouchedRecords()) Owner()->IndexRecords(*this, *TouchedRecords());
  return true;
}

// ---------------------------------------------------------------------------
// Search

bool TOrbIndexV01::SearchKey(uint8_t c, int32_t pos, bool exactChars, int32_t& key) const {
  if (pos < 1 || pos > kMaxPos) return false;
  if (c == 0)
    key = CharKey(FCharMap[0], pos, false);
  else if (!exactChars && FCharMap[c] != 0)
    key = CharKey(FCharMap[c], pos, false);
  else
    key = CharKey(c, pos, true);
  return true;
}

bool TOrbIndexV01::Intersect(TBitArrayV01& target, uint8_t c, int32_t pos, bool exactChars,
                             bool first) {
  int32_t key;
  if (!SearchKey(c, pos, exactChars, key) || !HasKey(key)) {
    target.Clear();
    return false;
  }
  CombineKeyInto(key, target, first ? boCopy : boAnd);
  return !IsEmpty(target);
}

TOrbIndexV01::TKeyList TOrbIndexV01::KeyMembers(int32_t key) {
  const auto found = FKeyLists.find(key);
  if (found != FKeyLists.end()) return found->second;
  TAbstractBitArray* set = HasheStorage().KeyArray(key);
  int32_t count = set ? set->Count() : 0;
  TKeyList list{FKeyMembers.size(), count};
  if (count > 0 && list.Offset + static_cast<size_t>(count) > FKeptMembersLimit)
    return TKeyList{0, -1};  // no room: not remembered, a smaller set may still fit
  if (count > 0) {
    FKeyMembers.resize(list.Offset + static_cast<size_t>(count));
    try {
      count = set->ListBits(FKeyMembers.data() + list.Offset, count);
    } catch (...) {
      FKeyMembers.resize(list.Offset);  // a damaged set is not kept, and retries add nothing
      throw;
    }
    FKeyMembers.resize(list.Offset + static_cast<size_t>(count));
    list.Count = count;
  }
  if (count > 0) {
    // A list holding at least one document in 32 of its range is also kept as
    // a bitmap (no larger than the list), tested in constant time per document.
    const int32_t* members = &FKeyMembers[list.Offset];
    const int32_t last = members[count - 1];
    const size_t words = static_cast<size_t>(last) / 64 + 1;
    if (members[0] >= 0 && static_cast<int64_t>(last) < int64_t{32} * count &&
        FKeyBits.size() + words <= FKeptBitsLimit) {
      list.BitsOffset = FKeyBits.size();
      list.Words = words;
      FKeyBits.resize(list.BitsOffset + words, 0);
      uint64_t* bits = &FKeyBits[list.BitsOffset];
      members = &FKeyMembers[list.Offset];
      for (int32_t i = 0; i < count; ++i) {
        const auto m = static_cast<uint32_t>(members[i]);
        bits[m / 64] |= uint64_t{1} << (m % 64);
      }
    }
  }
  FKeyLists.emplace(key, list);
  return list;
}

void TOrbIndexV01::MatchListsAt(const std::vector<TKeyList>& lists, std::vector<int32_t>& docs) {
  if (lists.empty()) return;
  // The lists in ascending size, so that the candidates shrink before the long
  // lists are visited.
  size_t order[kMaxPos + 1];
  size_t total = 0;
  for (size_t i = 0; i < lists.size() && total < std::size(order); ++i) order[total++] = i;
  std::stable_sort(order, order + total,
                   [&lists](size_t x, size_t y) { return lists[x].Count < lists[y].Count; });
  const int32_t* members = FKeyMembers.data();
  const uint64_t* keyBits = FKeyBits.data();
  const size_t first = docs.size();
  const TKeyList& smallest = lists[order[0]];
  size_t o = 1;
  // Bitmaps of the smallest lists, when they have fewer words than the
  // smallest list has members, are combined word by word; otherwise the
  // smallest list gives the candidates.
  size_t dense = 0;
  size_t words = SIZE_MAX;
  while (dense < total && lists[order[dense]].Words > 0) {
    words = std::min(words, lists[order[dense]].Words);
    ++dense;
  }
  if (dense >= 2 && words < static_cast<size_t>(smallest.Count)) {
    const uint64_t* bits[kMaxPos + 1];
    for (size_t d = 0; d < dense; ++d) bits[d] = keyBits + lists[order[d]].BitsOffset;
    for (size_t w = 0; w < words; ++w) {
      uint64_t x = bits[0][w];
      for (size_t d = 1; d < dense && x != 0; ++d) x &= bits[d][w];
      for (; x != 0; x &= x - 1)
        docs.push_back(static_cast<int32_t>(w * 64 + static_cast<size_t>(std::countr_zero(x))));
    }
    o = dense;
  } else {
    const int32_t* candidates = members + smallest.Offset;
    docs.insert(docs.end(), candidates, candidates + smallest.Count);
  }
  for (; o < total && docs.size() > first; ++o) {
    const TKeyList& list = lists[order[o]];
    size_t kept = first;
    if (list.Words > 0) {
      // Each candidate tested against the list's bitmap.
      const uint64_t* bits = keyBits + list.BitsOffset;
      const size_t limit = list.Words * 64;
      for (size_t j = first; j < docs.size(); ++j) {
        const auto doc = static_cast<uint32_t>(docs[j]);
        docs[kept] = docs[j];
        kept += doc < limit && ((bits[doc / 64] >> (doc % 64)) & 1) != 0;
      }
      docs.resize(kept);
      continue;
    }
    const int32_t* at = members + list.Offset;
    const int32_t* end = at + list.Count;
    const auto candidates = static_cast<ptrdiff_t>(docs.size() - first);
    const int64_t range = static_cast<int64_t>(docs.back()) - docs[first];
    if (candidates >= 1024 && end - at < 2 * candidates && range / 64 < 8 * candidates) {
      // Long lists of similar sizes: the other list's members in the candidates'
      // range are marked in a bitmap (of at most 8 words per candidate), and the
      // candidates tested against it.
      const int32_t low = docs[first];
      const int32_t high = docs.back();
      at = std::lower_bound(at, end, low);
      end = std::upper_bound(at, end, high);
      const auto words = static_cast<size_t>((static_cast<int64_t>(high) - low) / 64 + 1);
      if (FMarks.size() < words) FMarks.resize(words, 0);
      for (const int32_t* m = at; m != end; ++m) {
        const auto bit = static_cast<uint32_t>(*m - low);
        FMarks[bit / 64] |= uint64_t{1} << (bit % 64);
      }
      for (size_t j = first; j < docs.size(); ++j) {
        const int32_t doc = docs[j];
        const auto bit = static_cast<uint32_t>(doc - low);
        docs[kept] = doc;
        kept += (FMarks[bit / 64] >> (bit % 64)) & 1;
      }
      for (const int32_t* m = at; m != end; ++m) FMarks[static_cast<uint32_t>(*m - low) / 64] = 0;
      docs.resize(kept);
      continue;
    }
    if (end - at < kMergeRatio * candidates) {
      // Short lists of similar sizes: merged.
      for (size_t j = first; j < docs.size() && at != end; ++j) {
        const int32_t doc = docs[j];
        while (at != end && *at < doc) ++at;
        if (at != end && *at == doc) docs[kept++] = doc;
      }
      docs.resize(kept);
      continue;
    }
    for (size_t j = first; j < docs.size() && at != end; ++j) {
      const int32_t doc = docs[j];
      // Galloping: steps doubling from the last position, then a bisection.
      ptrdiff_t step = 1;
      while (step < end - at && at[step - 1] < doc) step *= 2;
      at = std::lower_bound(at + step / 2, at + std::min<ptrdiff_t>(step, end - at), doc);
      if (at != end && *at == doc) docs[kept++] = doc;
    }
    docs.resize(kept);
  }
}

bool TOrbIndexV01::PositionalSearch(const std::string& p, int32_t mode, bool exactChars,
                                    TBitArrayV01& result, TProgressFn progress, void* argument,
                                    std::vector<int32_t>* listed) {
  const auto length = static_cast<int32_t>(p.size());
  const int32_t firstStart = (mode == smExact || mode == smPrefix) ? 1 : kMaxPos + 1 - length;
  const int32_t starts = IntMax(firstStart, 0);
  const int64_t total = static_cast<int64_t>(length) * starts;
  int64_t done = 0;
  TBitStorageHashe& storage = static_cast<TBitStorageHashe&>(RequireStorage());
  // The key sets of one start are looked up before any is combined, so that
  // a start with a missing key costs no set operation. A read-only index
  // searched before matches on kept lists of the sets' members; otherwise, and for sets too
  // many to keep, the smallest set is copied and the others are intersected
  // in ascending size.
  const bool useLists = FReadOnly && FSearches > 1;
  std::vector<std::pair<int32_t, TAbstractBitArray*>> sets;
  std::vector<TKeyList> lists;
  std::vector<int32_t> own;
  std::vector<int32_t>& docs = listed ? *listed : own;
  const size_t firstListed = docs.size();
  sets.reserve(static_cast<size_t>(IntMin(length, kMaxPos)));
  lists.reserve(static_cast<size_t>(IntMin(length, kMaxPos)));
  TScratchSet a;
  for (int32_t s = firstStart; s >= 1; --s) {
    bool found = true;
    bool onLists = useLists;
    sets.clear();
    lists.clear();
    for (int32_t i = 0; i < length; ++i) {
      if (progress(argument, Percent99(done, total) + 1)) return false;
      ++done;
      int32_t key;
      int32_t count = 0;
      const bool keyed =
          SearchKey(static_cast<uint8_t>(p[static_cast<size_t>(i)]), s + i, exactChars, key);
      if (keyed && onLists) {
        const TKeyList list = KeyMembers(key);
        count = list.Count;
        if (count > 0) lists.push_back(list);
        if (count < 0) onLists = false;  // matched on the sets instead
      }
      TAbstractBitArray* set = nullptr;
      if (keyed && !onLists) {
        set = storage.KeyArray(key);
        count = set ? set->Count() : 0;
      }
      if (count == 0) {
        done += length - 1 - i;
        found = false;
        break;
      }
      sets.emplace_back(count, set);
    }
    if (!found) continue;
    if (onLists) {
      MatchListsAt(lists, docs);
      continue;
    }
    // Sets of the keys listed before a list could not be kept.
    for (size_t i = 0; i < sets.size(); ++i) {
      if (sets[i].second) continue;
      // The key was found above, so SearchKey succeeds again.
      int32_t key = 0;
      SearchKey(static_cast<uint8_t>(p[i]), s + static_cast<int32_t>(i), exactChars, key);
      sets[i].second = storage.KeyArray(key);
    }
    std::stable_sort(sets.begin(), sets.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // Sets are intersected while the candidates are many; few candidates are
    // listed and tested against the remaining sets one by one.
    size_t next = 0;
    TAbstractBitArray* candidates = sets[0].second;
    if (sets[0].first > kFewCandidates) {
      (*a).Combine(sets[0].second, boCopy);
      candidates = a.get();
      for (next = 1; next < sets.size() && found; ++next) {
        (*a).Combine(sets[next].second, boAnd);
        const int32_t count = (*a).Count();
        found = count > 0;
        if (count <= kFewCandidates) break;
      }
      if (!found) continue;
      if (next == sets.size()) {
        result.Combine(a.get(), boOr);
        continue;
      }
    }
    ++next;  // the candidates have been matched against sets[0 .. next - 1]
    int32_t few[kFewCandidates];
    int32_t n = candidates->ListBits(few, kFewCandidates);
    for (size_t i = next; i < sets.size() && n > 0; ++i) {
      int32_t kept = 0;
      for (int32_t j = 0; j < n; ++j)
        if (sets[i].second->Get(few[j])) few[kept++] = few[j];
      n = kept;
    }
    result.PutSorted(few, n);
  }
  if (docs.size() > firstListed) {
    const auto from = docs.begin() + static_cast<ptrdiff_t>(firstListed);
    if (!std::is_sorted(from, docs.end())) std::sort(from, docs.end());
    if (!listed) result.PutSorted(docs.data(), static_cast<int32_t>(docs.size()));
  }
  return !progress(argument, 100);
}

bool TOrbIndexV01::FuzzySearch(const std::string& p, int32_t mode, bool exactChars,
                               TBitArrayV01& result, TProgressFn progress, void* argument) {
  const auto length = static_cast<int32_t>(p.size());
  auto at = [&](int32_t i) { return static_cast<uint8_t>(p[static_cast<size_t>(i - 1)]); };
  // pre[i]: the documents beginning with the first i pattern bytes.
  std::vector<std::unique_ptr<TScratchSet>> pre(static_cast<size_t>(length) + 1);
  bool prefixLeft = true;
  for (int32_t i = 1; i <= length; ++i) {
    if (progress(argument, i * 25 / length)) return false;
    auto& set = pre[static_cast<size_t>(i)];
    set = std::make_unique<TScratchSet>();
    if (!prefixLeft) continue;
    if (i > 1) (**set).Combine(pre[static_cast<size_t>(i) - 1]->get(), boCopy);
    prefixLeft = Intersect(**set, at(i), i, exactChars, i == 1);
  }
  if (mode != smExact && length > 2)
    result.Combine(pre[static_cast<size_t>(length) - 1]->get(), boOr);

  // Substitution, deletion and insertion: the tail of the pattern is matched
  // shifted by 0, -1 or +1 positions against the documents.
  static const int32_t kShift[3] = {0, -1, 1};
  TScratchSet part;
  for (int32_t pass = 0; pass < 3; ++pass) {
    const int32_t shift = kShift[pass];
    const int32_t base = 25 * (pass + 1);
    TScratchSet w;
    bool left = Intersect(*w, at(length), length + shift, exactChars, true);
    for (int32_t n = length - 1; n >= 2; --n) {
      if (progress(argument, base + n * 25 / length)) return false;
      if (!left) break;
      (*part).Combine(pre[static_cast<size_t>(n) - 1]->get(), boCopy);
      (*part).Combine(w.get(), boAnd);
      result.Combine(part.get(), boOr);
      left = Intersect(*w, at(n), n + shift, exactChars, false);
    }
    if (left) result.Combine(w.get(), boOr);
  }
  return true;
}

const std::vector<int32_t>* TOrbIndexV01::WordRecords() {
  if (!FReadOnly || FSearches < 2 || !FWordToRecord) return nullptr;
  if (!FWordRecordsRead) {
    const int32_t size = FWordToRecord->Size();
    if (size > 0 && static_cast<size_t>(size) / 4 <= FKeptMembersLimit) {
      // A partial last entry reads as its bytes followed by zeros.
      std::vector<int32_t> entries((static_cast<size_t>(size) + 3) / 4, 0);
      FWordToRecord->Read(0, entries.data(), size);
      FWordRecords = std::move(entries);
    }
    FWordRecordsRead = true;
  }
  return FWordRecords.empty() ? nullptr : &FWordRecords;
}

OrbPtr<TBitArrayV01> TOrbIndexV01::Search(const std::string& pattern, int32_t flags,
                                          TProgressFn progress, void* argument) {
  OrbGuard guard;
  if (!progress) progress = &NeverCancel;
  if (FSearches < 2) ++FSearches;
  FlushTableImages();  // a search while a rebuild runs reads the files
  const int32_t mode = flags & 3;
  const bool exactChars = (flags & sfExactChars) != 0;
  std::string p = pattern;
  if (mode == smExact || mode == smEndsWith) p.push_back('\0');
  TScratchSet docs;
  // Words found on kept lists are mapped to records from the memory image of
  // WordToRecord without being put into a set first.
  const std::vector<int32_t>* wordRecords = FWordTable ? WordRecords() : nullptr;
  FListed.clear();
  // An empty pattern matches nothing in any mode: alone, the end-of-word
  // byte would match the end of every word when searched at every start.
  if (!pattern.empty()) {
    const bool done = (flags & sfFuzzy) != 0
                          ? FuzzySearch(p, mode, exactChars, *docs, progress, argument)
                          : PositionalSearch(p, mode, exactChars, *docs, progress, argument,
                                             wordRecords ? &FListed : nullptr);
    if (!done) return nullptr;
  }
  if (!FWordTable) return docs.Release();
  TScratchSet records;
  if (wordRecords) {
    // As MapThroughFile: entries past the end of the file map to 0.
    const int32_t inSet = (*docs).Count();
    if (inSet > 0) {
      const size_t from = FListed.size();
      FListed.resize(from + static_cast<size_t>(inSet));
      FListed.resize(from + static_cast<size_t>((*docs).ListBits(&FListed[from], inSet)));
    }
    if (!FListed.empty()) {
      const size_t entries = wordRecords->size();
      for (int32_t& n : FListed)
        n = n >= 0 && static_cast<size_t>(n) < entries ? (*wordRecords)[static_cast<size_t>(n)] : 0;
      std::sort(FListed.begin(), FListed.end());
      (*records).PutSorted(FListed.data(), static_cast<int32_t>(FListed.size()));
      FListed.clear();
      if (progress(argument, 0)) return nullptr;
    }
  } else if ((*docs).MapThroughFile(*records, *FWordToRecord, progress, argument) < 0) {
    return nullptr;
  }
  // No record has number 0; a word without a record maps there.
  (*records).Put(0, false);
  return records.Release();
}

}  // namespace orb
