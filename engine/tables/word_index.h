// The word index: for every character at every position of the indexed
// texts, the set of documents (records, or words with the word table) having
// it there; patterns are matched by intersecting those sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/orb_helpers.h"
#include "engine/tables/bit_index.h"

namespace orb {

// Search modes (bits 0-1) and flags.
enum : int32_t {
  smExact = 0,
  smPrefix = 1,
  smContains = 2,
  smEndsWith = 3,
  sfFuzzy = 4,
  sfExactChars = 16,
};

constexpr int32_t kWordIndexHeaderSize = 310;

// pos << 16 | c, plus 0x10000000 when exact and c != 0.
inline int32_t CharKey(uint8_t c, int32_t pos, bool exact) {
  return (pos << 16) | c | ((exact && c != 0) ? 0x10000000 : 0);
}

// Converts a field value to its text: (field type, value address, out text).
using TValueToString = void (*)(uint8_t fieldType, const uint8_t* value, std::string& text);

// Derives from the bit index base for its storage (a TBitStorageHashe) and
// its bulk building.
class TOrbIndexV01 : public TAbstractBitIndexV01 {
  ORB_CLASS_DECL(TOrbIndexV01);

 public:
  TOrbIndexV01(uint8_t id, int32_t address, TAbstractPacketContainer* container);

  bool IsModified() override;
  void LoadFrom(int32_t address) override;
  void SaveTo(int32_t& address) override;
  void EraseData(int32_t address) override;
  void FreeData() override;
  bool LockHook(bool entering, TProgressFn progress, void* argument) override;
  // A rebuild (state 3) starts from empty contents, so nothing stale survives it.
  void BeginBulk() override;
  void AbandonBulk() override;
  bool FinishBulk(TProgressFn progress, void* argument) override;

  // Word characters (ignored when empty), character map (null keeps the
  // current one), word table on (never turned off).
  void Configure(const TCharSet& wordChars, const uint8_t* charMap, bool wordTable);
  virtual void Tokenize(const std::string& text, std::string& words);
  virtual void ValueToString(uint8_t fieldType, const uint8_t* value, std::string& text);
  void SetValueToString(TValueToString callback) { FValueToString = callback; }
  void SetCountVal(TCountValFunc code, void* data) {
    FCountVal = code;
    FCountValData = data;
  }

  void UpdateValues(int32_t nRec, uint8_t fieldType, const TValueList& newValues,
                    const TValueList& oldValues) override;
  void UpdateRecord(int32_t nRec, const uint8_t* oldRecord, const uint8_t* newRecord) override;

  // A new temporary set of the records matching `pattern` (already in the
  // index's alphabet); null when cancelled.
  OrbPtr<TBitArrayV01> Search(const std::string& pattern, int32_t flags, TProgressFn progress,
                              void* argument);

  // The most key-set members a read-only index keeps as lists for its
  // searches (8M by default); sets beyond it are searched as sets.
  void SetKeptMembersLimit(size_t members) { FKeptMembersLimit = members; }
  // The most 64-bit words a read-only index keeps as bitmaps of dense lists
  // (4M by default: as much memory as the lists).
  void SetKeptBitsLimit(size_t words) { FKeptBitsLimit = words; }

  bool WordTable() const { return FWordTable; }
  const TCharSet& WordCharSet() const { return FWordChars; }
  const uint8_t* CharMap() const { return FCharMap; }
  TBitStorageHashe& HasheStorage() { return static_cast<TBitStorageHashe&>(*FStorage); }
  TVirtualFileV02* WordToRecord() const { return FWordToRecord.get(); }
  TVirtualFileV02* RecordToWord() const { return FRecordToWord.get(); }
  TVirtualFileV02* NextWord() const { return FNextWord.get(); }

 private:
  // How key changes are carried out: at once, as bulk items, or logged.
  enum class TApply { kPut, kBulk, kLog };
  // The word-table files.
  enum TTableFile { tfWordToRecord, tfRecordToWord, tfNextWord };
  // A word-table file held in memory while a rebuild fills it from empty:
  // its 32-bit entries and which 8192-byte chunks were written.
  struct TTableImage {
    std::vector<int32_t> Entries;
    std::vector<bool> Written;
  };

  void ReleaseMembers();
  void ClearContents();
  // The text of a value list: its words, each ended by a zero byte.
  std::string ListText(uint8_t fieldType, const TValueList& values);
  // Adds or removes document `doc` under the keys of byte c at position pos.
  void ApplyByte(uint8_t c, int32_t pos, int32_t doc, bool add, TApply how);
  // Positional change of a record's text (no word table).
  void ChangeText(int32_t doc, const std::string& oldText, const std::string& newText, TApply how);
  // The keys of one word (positions 1 .. length + 1) under its number.
  void ApplyWord(const std::string& word, int32_t number, bool add, TApply how);
  void UpdateWords(int32_t nRec, const std::string& oldText, const std::string& newText,
                   TApply how);
  void RebuildChainsIfNeeded();
  TVirtualFileV02& TableFile(TTableFile file) const;
  // Entries of the word-table files, in memory during a rebuild.
  int32_t TableCount(TTableFile file);
  int32_t TableGet(TTableFile file, int32_t index);
  void TablePut(TTableFile file, int32_t index, int32_t value);
  // Writes the in-memory files out in whole chunks, holes where nothing was
  // written, as entry-by-entry writes would have left them; ends the images.
  void FlushTableImages();
  void AppendLog(int32_t number, const std::string& bytes);
  void ReplayChangeLog();
  // The search key of pattern byte c at pos; false when no key can exist there.
  bool SearchKey(uint8_t c, int32_t pos, bool exactChars, int32_t& key) const;
  // target = key's set (first) or target AND key's set; false when it is empty.
  bool Intersect(TBitArrayV01& target, uint8_t c, int32_t pos, bool exactChars, bool first);
  // Documents found on kept lists go to `listed` (ascending) when it is given,
  // otherwise into result.
  bool PositionalSearch(const std::string& p, int32_t mode, bool exactChars, TBitArrayV01& result,
                        TProgressFn progress, void* argument,
                        std::vector<int32_t>* listed = nullptr);
  // The WordToRecord entries of a read-only index searched before, read once
  // (null when the file is larger than the kept-members limit).
  const std::vector<int32_t>* WordRecords();
  bool FuzzySearch(const std::string& p, int32_t mode, bool exactChars, TBitArrayV01& result,
                   TProgressFn progress, void* argument);
  [[noreturn]] void Damaged(const char* what) const;
  // The members of a key's set as an ascending list at `offset` in
  // FKeyMembers, kept from its first use by a read-only index (which never
  // changes); returns their count, 0 for a missing or empty set, -1 when the
  // list cannot be kept (too many members kept already). A dense list is also
  // kept as a bitmap in FKeyBits.
  struct TKeyList {
    size_t Offset;
    int32_t Count;  // -1: not kept
    size_t BitsOffset = 0;
    size_t Words = 0;  // 64-bit words of the bitmap from document 0; 0: none
  };
  TKeyList KeyMembers(int32_t key);
  // Appends to docs the members common to all lists (each ascending).
  void MatchListsAt(const std::vector<TKeyList>& lists, std::vector<int32_t>& docs);

  TValueToString FValueToString = nullptr;
  TCountValFunc FCountVal = nullptr;
  void* FCountValData = nullptr;
  uint8_t FCharMap[256]{};
  TCharSet FWordChars{};
  bool FWordTable = false;
  OrbPtr<TVirtualFileV02> FWordToRecord;
  OrbPtr<TVirtualFileV02> FRecordToWord;
  OrbPtr<TVirtualFileV02> FNextWord;
  std::unique_ptr<TTableImage[]> FImages;
  std::unordered_map<int32_t, TKeyList> FKeyLists;
  std::vector<int32_t> FKeyMembers;
  std::vector<uint64_t> FKeyBits;
  std::vector<int32_t> FWordRecords;
  bool FWordRecordsRead = false;
  std::vector<int32_t> FListed;  // scratch of Search, empty between uses
  // Scratch bitmap of the list matching, all zero between uses.
  std::vector<uint64_t> FMarks;
  // Searches so far (counted up to 2): lists are kept from the second on, so
  // that a single search (a one-off query) allocates nothing for them.
  int32_t FSearches = 0;
  size_t FKeptMembersLimit = size_t{8} << 20;
  size_t FKeptBitsLimit = size_t{4} << 20;
};

}  // namespace orb
