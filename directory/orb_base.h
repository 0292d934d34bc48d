// The directory's table class and its typed indexes: every record set they
// return is a handle tagged with the number of the table its records belong
// to. Also the character tables of the word indexes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/bit_id.h"
#include "engine/storage/orb_helpers.h"
#include "engine/tables/bit_index.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/table.h"
#include "engine/tables/word_index.h"

namespace zor {

using orb::TBitIDRef;

// The container that holds every index of a directory database.
constexpr uint8_t kIndexContainer = 6;

// Registers the table and index classes of the engine and then TvntTable,
// TvntRelationIndex, TvntStringIndex, TvntIntegerIndex, TvntFlagIndex and
// TvntUsualIndex (class ids 120 .. 125). Idempotent.
void RegisterDirectoryClasses();

// Whether the main file (base + ".db1") of a context exists before it is
// opened in `mode`; read-only modes (0, -1) find it in any letter case, as
// their opening does.
bool MainFileExists(const std::string& base, int32_t mode);

// Character tables of the word indexes (code page 1251).
struct TWordChars {
  orb::TCharSet LetterSet;  // the 128 letters and digits
  orb::TCharSet ExtraSet;   // & @ % '
  orb::TCharSet WordSet;    // their union
  uint8_t FoldTable[256];  // letters to themselves (ё, Ё to е, Е), extras to themselves, else 0
  uint8_t LowerTable[256];  // folded characters to lower case, else 0
};
const TWordChars& WordChars();

// Callback of an index keyed by computed values. Each is called with the
// record buffer and k = 1, 2, ...:
// - relation keys: true with a master record number in `key` to be called
//   again, false to stop;
// - flags: true with a flag (0: none for this k) to go on, false to stop;
// - string keys: true with the record's text for k = 1, false otherwise.
using TRelationKeyFunc = bool (*)(void* data, const uint8_t* record, int32_t k, int32_t& key);
using TFlagFunc = bool (*)(void* data, const uint8_t* record, int32_t k, int32_t& flag);
using TStringKeyFunc = bool (*)(void* data, const uint8_t* record, int32_t k, std::string& text);

class TvntTable;

class TvntRelationIndex : public orb::TBitIndCtV01 {
  ORB_CLASS_DECL(TvntRelationIndex);

 public:
  using orb::TBitIndCtV01::TBitIndCtV01;

  // Owner records whose field holds masterRecNo; tagged with the owner table.
  TBitIDRef RecordsReferring(int32_t masterRecNo);
  // Owner records referring to any member of `set` (null gives null). A set
  // tagged with another table than the master is reported as a debug
  // message and converted anyway. Null when the progress callback cancels.
  TBitIDRef nRec2MasterNRec(const TBitIDRef& set, orb::TProgressFn progress = nullptr,
                            void* argument = nullptr);

  TvntTable* OwnerTable = nullptr;
  TvntTable* MasterTable = nullptr;
  TRelationKeyFunc KeyFunc = nullptr;
  void* KeyFuncData = nullptr;
};

class TvntStringIndex : public orb::TOrbIndexV01 {
  ORB_CLASS_DECL(TvntStringIndex);

 public:
  using orb::TOrbIndexV01::TOrbIndexV01;

  // Folds the text, keeps runs of word characters and separates them by
  // single zero bytes (none leading or trailing); at most 255 bytes.
  void Tokenize(const std::string& text, std::string& words) override;
  // Records matching a word in a search mode; tagged with the owner table;
  // null when cancelled.
  TBitIDRef SearchWord(const std::string& word, int32_t mode, orb::TProgressFn progress,
                       void* argument);

  TvntTable* OwnerTable = nullptr;
  TStringKeyFunc KeyFunc = nullptr;
  void* KeyFuncData = nullptr;
};

class TvntIntegerIndex : public orb::TBitIndexV01 {
  ORB_CLASS_DECL(TvntIntegerIndex);

 public:
  using orb::TBitIndexV01::TBitIndexV01;

  TBitIDRef RecordsWithValue(int32_t value);

  TvntTable* OwnerTable = nullptr;
};

class TvntFlagIndex : public orb::TBitIndCtV01 {
  ORB_CLASS_DECL(TvntFlagIndex);

 public:
  using orb::TBitIndCtV01::TBitIndCtV01;

  // A flag outside [MinFlag, MaxFlag] is reported as a debug message and
  // looked up anyway.
  TBitIDRef RecordsWithFlag(int32_t flag);

  TvntTable* OwnerTable = nullptr;
  int32_t MinFlag = 0;
  int32_t MaxFlag = 0;
  TFlagFunc FlagFunc = nullptr;
  void* FlagFuncData = nullptr;
};

class TvntUsualIndex : public orb::TUsualIndV01 {
  ORB_CLASS_DECL(TvntUsualIndex);

 public:
  using orb::TUsualIndV01::TUsualIndV01;

  // Range query [value, value] on an integer key; tagged with the owner table.
  TBitIDRef RecordsWithValue(int32_t value);

  TvntTable* OwnerTable = nullptr;
};

// The table class of every directory and reference table. Indexes are
// created in container 6: opened when the database holds one under that
// number and class, else created (a read-only database that lacks it raises
// "Index %d (%s) not found in table %s").
class TvntTable : public orb::TAbstractBaseV01 {
  ORB_CLASS_DECL(TvntTable);

 public:
  TvntTable(uint8_t id, int32_t address, orb::TAbstractPacketContainer* container);

  // The table number under which the context registered the table (the tag
  // of its record sets).
  int32_t TableNumber() const { return Id(); }

  bool FindByID(int32_t id, int32_t& recNo);
  TBitIDRef RecordsWithID(int32_t id);  // untagged
  TBitIDRef AllRecords();               // tagged

  // Null when the field does not exist.
  TvntUsualIndex* CreateUsualIndex(const std::string& fieldName);
  TvntRelationIndex* CreateRelationIndex(TvntTable* masterTable, const std::string& fieldName);
  TvntRelationIndex* CreateRelationIndexByCallback(uint8_t indexNumber, TvntTable* masterTable,
                                                   TRelationKeyFunc keyFunc, void* data);
  TvntIntegerIndex* CreateIntegerIndex(const std::string& fieldName);
  TvntFlagIndex* CreateFlagIndex(uint8_t indexNumber, int32_t minFlag, int32_t maxFlag,
                                 TFlagFunc flagFunc, void* data);
  TvntStringIndex* CreateStringIndex(const std::string& fieldName, bool wordTable);
  TvntStringIndex* CreateStringIndexByCallback(uint8_t indexNumber, bool wordTable,
                                               TStringKeyFunc keyFunc, void* context);
  orb::TIntCasheV01* CreateIntCache(const std::string& fieldName);

  // The table's record buffer (RecordSize bytes) and a read into it; false,
  // with a zeroed buffer, when the record does not exist or nRec <= 0. The
  // program reads and formats on one thread, so one buffer per table serves.
  uint8_t* Buffer();
  bool Read(int32_t nRec);

  TvntUsualIndex* IdIndex = nullptr;

 private:
  std::vector<uint8_t> FBuffer;
};

}  // namespace zor
