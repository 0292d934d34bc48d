/*
 * Keeps typed records as packed packets in a container, together with the indexes, memos and
 * record-number sets that belong to them. A directory file maps a record number to its packet
 * address, four bytes per slot, and address 0 means no record. Adding, changing and deleting pass
 * through StoreRecord, which packs the new image, collects old and new values of indexed fields,
 * feeds the indexes, and then writes the packet and the directory slot. Loading follows a small
 * header to the directory, the record sets and the object list, from which indexes and memos are
 * recreated and linked; saving commits those parts first because the header stores their
 * addresses. Rebuilding reads the records again through the same value collector.
 */
#include "engine/tables/table.h"

#include <cstring>
#include <exception>

#include <algorithm>

#include "engine/storage/orb_error.h"
#include "engine/storage/orb_helpers.h"
#include "engine/storage/packet_container.h"
#include "engine/tables/locking_index.h"
#include "engine/tables/memo.h"
#include "engine/tables/temp_bits.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractBase, TOrbObject, -1)
ORB_CLASS_DEFINE(TAbstractBaseV01, TAbstractBase, 11)

namespace {

#pragma pack(push, 1)
// Read and written as raw bytes, so field order and widths are the stored format. The fields hold
// the addresses from which LoadFrom opens the table's parts.
struct TTableHeader {
  int32_t Directory;
  int32_t FreeRecords;
  int32_t ObjectList;
  int32_t UsedRecords;
  int32_t SecondFile;
};
#pragma pack(pop)
static_assert(sizeof(TTableHeader) == 20);

// "НЕ МОЖЕТ ТАКОГО БЫТЬ" in code page 1251.
const char kCannotBe[] = "\xCD\xC5 \xCC\xCE\xC6\xC5\xD2 \xD2\xC0\xCA\xCE\xC3\xCE \xC1\xDB\xD2\xDC";

// The result can be 0 for a nonzero argument, so StoreRecord tests for 0 after masking.
int32_t MaskRecord(int32_t nRec) {
  return nRec & kRecordMask;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value collector: the values of the indexed fields of one record change,
// one list per IndexID in the order first met.

struct TValueCollector {
  // Old stays empty for a new record and New for a deleted one; a rebuild fills New alone.
  struct List {
    uint8_t IndexID;
    uint8_t FieldType;
    TValueList New;
    TValueList Old;
  };

  // -1 marks an id not met yet, because 0 is a valid position in Lists.
  TValueCollector() { Slot.fill(-1); }

  // Null means that no visited field of the current record carried this id.
  List* Find(uint8_t indexId) {
    int16_t s = Slot[indexId];
    return s < 0 ? nullptr : Lists[static_cast<size_t>(s)].get();
  }

  // Callback for PackRecord and UnpackRecord; argument must be the collector itself. The first
  // field met with an id opens its list, and later values are appended to it.
  static void Visit(const TFieldDecl& field, int32_t element, const uint8_t* value,
                    void* argument) {
    if (field.IndexID == 0) return;
    auto* self = static_cast<TValueCollector*>(argument);
    // Taken by reference so that the assignment below also records the new position in Slot.
    int16_t& s = self->Slot[field.IndexID];
    if (s < 0) {
      std::unique_ptr<List> list;
      if (self->Spare.empty()) {
        list = std::make_unique_for_overwrite<List>();  // items written before read
      } else {
        // A reused list still holds the values of an earlier record, so both sides are cleared
        // before use.
        list = std::move(self->Spare.back());
        self->Spare.pop_back();
        list->New.Clear();
        list->Old.Clear();
      }
      list->IndexID = field.IndexID;
      list->FieldType = field.FieldType;
      // Taken before the push, so it equals the position the list is about to get.
      s = static_cast<int16_t>(self->Lists.size());
      self->Lists.push_back(std::move(list));
    }
    List& list = *self->Lists[static_cast<size_t>(s)];
    // The old and the new pass share one list, so both must deliver the same field type.
    if (list.FieldType != field.FieldType)
      OrbErrorFmt("Field type changed: old - %d, new - %d", list.FieldType, field.FieldType);
    TValueList& values = self->CollectingOld ? list.Old : list.New;
    // Elements must arrive as 1, 2, 3 and so on: with two values held, just element 3 is accepted.
    // A list holds at most 255 values.
    if (values.Count == 255 || element != values.Count + 1) OrbError(kCannotBe);
    values.Add(value);
  }

  // Empties the collector for the next record, keeping the lists for reuse.
  void Reset() {
    // Resetting the slots of the lists in use is enough, since the others still hold -1.
    for (auto& list : Lists) {
      Slot[list->IndexID] = -1;
      Spare.push_back(std::move(list));
    }
    Lists.clear();
    CollectingOld = false;
  }

  // Chooses the side Visit appends to; StoreRecord sets it while unpacking the stored record.
  bool CollectingOld = false;
  // Position in Lists for an IndexID, or -1.
  std::array<int16_t, 256> Slot;
  std::vector<std::unique_ptr<List>> Lists;
  // Lists given back by Reset, so a scan over many records need not allocate them again for each
  // one.
  std::vector<std::unique_ptr<List>> Spare;
};

// ---------------------------------------------------------------------------
// TAbstractBase

TAbstractBase::~TAbstractBase() {
  // An exception leaving a destructor would end the program.
  try {
    FreeMembers();
  } catch (...) {
    // Destruction goes on.
  }
}

// Destroys the previous type, so a reference obtained from RequireType must not be kept across
// this call.
void TAbstractBase::SetRecordType(std::unique_ptr<TObjType> type) {
  FType = std::move(type);
}

// Gives 0 while no type is set, so code that sizes a record buffer calls RequireType first.
int32_t TAbstractBase::RecordSize() const {
  return FType ? FType->RecordSize() : 0;
}

const TObjType& TAbstractBase::RequireType() const {
  if (!FType) OrbErrorFmt("Record type of table %s is not set", FName.c_str());
  return *FType;
}

// Tries the table's own container, then the list that container belongs to. Null means the
// container is not open, and the callers report that themselves.
TAbstractPacketContainer* TAbstractBase::ContainerOf(uint8_t containerId) const {
  if (FContainer && FContainer->ContainerId() == containerId) return FContainer;
  TContainerList* list = FContainer ? FContainer->List() : nullptr;
  return list ? list->Get(containerId) : nullptr;
}

// Finds an index by id and exact class, a derived class not counting as a match, and otherwise
// creates and links one. It returns null instead of creating when noCreate is set or the table is
// read-only.
TAbstractBaseIndex* TAbstractBase::GetIndex(uint8_t id, uint8_t containerId, bool noCreate,
                                            const TOrbClass& cls) {
  OrbGuard guard;
  TAbstractBaseIndex* found = nullptr;
  if (id >= 128) {
    // Ids from 128 up belong to one index each, so a different class under the same id is an
    // error. Lower ids may be shared by indexes of different classes, and the chain is searched
    // for the right one.
    found = FCountable[id];
    if (found && &found->GetClass() != &cls)
      OrbErrorFmt("Countable index with id %d have type %s but not %s", id, found->ClassName(),
                  cls.name);
  } else {
    for (TAbstractBaseIndex* i = FChains[id]; i && !found; i = i->NextIndex())
      if (&i->GetClass() == &cls) found = i;
  }
  TAbstractPacketContainer* container = ContainerOf(containerId);
  if (found) {
    // An index already linked is handed out only if it lives in the container the caller named.
    if (found->Container() != container) {
      std::string wanted = container ? container->GetFileName() : std::string();
      std::string actual = found->Container() ? found->Container()->GetFileName() : std::string();
      OrbErrorFmt("Invalid container %s, but not %s", wanted.c_str(), actual.c_str());
    }
    return found;
  }
  if (noCreate || FReadOnly) return nullptr;
  if (!cls.InheritsFrom(&TAbstractBaseIndex::Class()))
    OrbErrorFmt("Class %s is not an index class", cls.name);
  if (!container)
    OrbErrorFmt("Container %d of index %d (%s) is not opened", containerId, id, cls.name);
  // Address 0 creates an index with no stored data yet.
  OrbPtr<TOrbObject> object = CreateObject(cls, id, 0, container);
  auto* index = static_cast<TAbstractBaseIndex*>(object.get());
  // The smart pointer keeps ownership until linking succeeds, so an index refused by LinkIndex is
  // still released.
  LinkIndex(index);
  (void)object.release();  // owned by the table from here
  return index;
}

// Puts the index on the chain that StoreRecord will feed. Index 5 goes to chain 5 and receives
// field values; index 130 goes to FCountable[130] and to chain 0, whose members receive whole
// records.
void TAbstractBase::LinkIndex(TAbstractBaseIndex* index) {
  OrbGuard guard;
  uint8_t id = index->Id();
  uint8_t chain = id;
  if (id >= 128) {
    // Tested before anything is changed, so a refused index leaves the table as it was.
    if (FCountable[id]) OrbErrorFmt("More then one countable index with id = %d", id);
    FCountable[id] = index;
    chain = 0;
  }
  index->SetOwner(this);
  index->SetNextIndex(FChains[chain]);
  FChains[chain] = index;
  FIndexes.push_back(index);
  // Linking while the object list is being loaded restores the stored state and is no
  // modification.
  if (!FLoading && !FReadOnly) FModified = true;
}

// Takes the index out of its chain, FCountable and FIndexes but does not free it; ownership passes
// back to the caller.
void TAbstractBase::UnlinkIndex(TAbstractBaseIndex* index) {
  OrbGuard guard;
  uint8_t id = index->Id();
  uint8_t chain = id;
  if (id >= 128) {
    if (!FCountable[id]) OrbErrorFmt("Unlink error: index with id = %d", id);
    chain = 0;
  }
  TAbstractBaseIndex* previous = nullptr;
  TAbstractBaseIndex* i = FChains[chain];
  // The chain is singly linked, so the predecessor has to be found by walking from the head.
  while (i && i != index) {
    previous = i;
    i = i->NextIndex();
  }
  if (!i) OrbError("UnLinkIndex error");
  if (previous)
    previous->SetNextIndex(index->NextIndex());
  else
    FChains[chain] = index->NextIndex();
  if (id >= 128 && FCountable[id] == index) FCountable[id] = nullptr;
  for (auto it = FIndexes.begin(); it != FIndexes.end(); ++it) {
    if (*it == index) {
      FIndexes.erase(it);
      break;
    }
  }
  if (FIndexes.empty()) FIndexes.shrink_to_fit();
  index->SetOwner(nullptr);
  index->SetNextIndex(nullptr);
  if (!FLoading && !FReadOnly) FModified = true;
}

// FMemos[id] finds a memo by its id, while FMemos[0] heads a linked list of them. Id 0 is
// therefore refused.
void TAbstractBase::LinkMemo(TAbstractMemo* memo) {
  OrbGuard guard;
  uint8_t id = memo->Id();
  if (id == 0) OrbErrorFmt("Memo %s ID = 0", memo->ClassName());
  if (FMemos[id]) OrbErrorFmt("Memo ID %d allready used by %s", id, FMemos[id]->ClassName());
  FMemos[id] = memo;
  memo->SetNextMemo(FMemos[0]);
  FMemos[0] = memo;
  if (!FLoading && !FReadOnly) FModified = true;
}

// Both checks come before the first change, so an error leaves the list and the id slot intact.
// The caller takes over the memo.
void TAbstractBase::UnlinkMemo(TAbstractMemo* memo) {
  OrbGuard guard;
  uint8_t id = memo->Id();
  if (id == 0 || FMemos[id] != memo) OrbError("UnLinkMemo error");
  TAbstractMemo* previous = nullptr;
  TAbstractMemo* m = FMemos[0];
  while (m && m != memo) {
    previous = m;
    m = m->NextMemo();
  }
  if (!m) OrbError("UnLinkMemo error");
  if (previous)
    previous->SetNextMemo(memo->NextMemo());
  else
    FMemos[0] = memo->NextMemo();
  FMemos[id] = nullptr;
  memo->SetNextMemo(nullptr);
  if (!FLoading && !FReadOnly) FModified = true;
}

void TAbstractBase::SetIndexStates(uint8_t state, TProgressFn progress, void* argument) {
  OrbGuard guard;
  // SetState runs over a copy, so a change to FIndexes during the call cannot invalidate the loop.
  std::vector<TAbstractBaseIndex*> indexes = FIndexes;
  for (TAbstractBaseIndex* index : indexes) index->SetState(state, progress, argument);
  // Only a return to the normal state triggers a rebuild. One call to RebuildIndexes handles every
  // index waiting for it, so the search below stops at the first one found.
  if (state != lsNormal) return;
  for (TAbstractBaseIndex* index : FIndexes) {
    if (index->LockState() == lsRebuild) {
      RebuildIndexes(progress, argument);
      return;
    }
  }
}

// Each member is unlinked before it is freed, so the table does not keep a pointer to a freed
// object; unlinking also shrinks the list and thereby ends the loop.
void TAbstractBase::FreeMembers() {
  OrbGuard guard;
  while (!FIndexes.empty()) {
    TAbstractBaseIndex* index = FIndexes.back();
    UnlinkIndex(index);
    index->Free();
  }
  while (TAbstractMemo* memo = FMemos[0]) {
    UnlinkMemo(memo);
    memo->Free();
  }
}

// ---------------------------------------------------------------------------
// TAbstractBaseV01

TAbstractBaseV01::TAbstractBaseV01(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : TAbstractBase(id, address, container) {}

// The count includes slot 0, which holds no record: a directory of 40 bytes has 10 slots, for
// records 1 to 9.
int32_t TAbstractBaseV01::SlotCount() {
  return FDirectory ? FDirectory->Size() / 4 : 0;
}

// Members keep their own unsaved state, so the table's flag alone does not decide. The file
// members may be null before loading or after FreeData.
bool TAbstractBaseV01::IsModified() {
  if (FModified) return true;
  for (TOrbObject* member :
       {static_cast<TOrbObject*>(FDirectory.get()), static_cast<TOrbObject*>(FSecondFile.get()),
        static_cast<TOrbObject*>(FFreeRecords.get()), static_cast<TOrbObject*>(FUsedRecords.get()),
        static_cast<TOrbObject*>(FObjectList.get())})
    if (member && member->NeedsSave()) return true;
  for (TAbstractMemo* m = FMemos[0]; m; m = m->NextMemo())
    if (m->NeedsSave()) return true;
  for (TAbstractBaseIndex* index : FIndexes)
    if (index->NeedsSave()) return true;
  return false;
}

void TAbstractBaseV01::LoadFrom(int32_t address) {
  OrbGuard guard;
  TTableHeader header;
  ReadHeader(address, sizeof header, &header);
  FDirectory = FContainer->OpenVirtualFile(header.Directory);
  // A slot is four bytes, so a remainder means that the directory is damaged.
  if (FDirectory->Size() % 4 != 0)
    OrbErrorFmt("Record directory of %s corrupted: %d bytes", ClassName(), FDirectory->Size());
  FFreeRecords = OpenBitsIn(FContainer, header.FreeRecords);
  FObjectList = FContainer->OpenVirtualFile(header.ObjectList);
  FUsedRecords = OpenBitsIn(FContainer, header.UsedRecords);
  // Read when first used (it is only saved or erased with the table).
  FSecondFile = OrbNew<TVirtualFileV02>(0, header.SecondFile, FContainer, kDeferredLoad);
  LoadObjectList();
}

// The list is a 4-byte count followed by 8-byte references. An empty file stands for a table
// without indexes or memos.
void TAbstractBaseV01::LoadObjectList() {
  int32_t size = FObjectList->Size();
  if (size == 0) return;
  uint32_t count = 0;
  if (size >= 4) FObjectList->Read(0, &count, 4);
  // Checked before the vector is sized, so a damaged count cannot cause a huge allocation. A file
  // of 20 bytes has room for (20 - 4) / 8 = 2 references.
  if (size < 4 || count > static_cast<uint32_t>((size - 4) / 8))
    OrbErrorFmt("Object list of %s corrupted: %u objects in %d bytes", ClassName(), count, size);
  std::vector<TOrbObjectRef> refs(count);
  if (count) FObjectList->Read(4, refs.data(), static_cast<int32_t>(count * 8));
  // Clears the flag on exceptions too; left set, it would keep later links and unlinks from
  // marking the table as modified.
  struct LoadingFlag {
    bool& flag;
    explicit LoadingFlag(bool& f) : flag(f) { flag = true; }
    ~LoadingFlag() { flag = false; }
  } loading(FLoading);
  for (const TOrbObjectRef& ref : refs) {
    const TOrbClass* cls = RegisteredClass(ref.classId);
    // Passing over an unknown class would drop the object from the list at
    // the next save and leave its packets behind.
    if (!cls) OrbErrorFmt("Unregistered class id %d of object %d", ref.classId, ref.objectId);
    bool isMemo = cls->InheritsFrom(&TAbstractMemo::Class());
    bool isIndex = cls->InheritsFrom(&TAbstractBaseIndex::Class());
    if (!isMemo && !isIndex) continue;
    TAbstractPacketContainer* container = ContainerOf(ref.containerId);
    if (!container)
      OrbErrorFmt("Container %d of object %d (%s) is not opened", ref.containerId, ref.objectId,
                  cls->name);
    OrbPtr<TOrbObject> object = CreateObject(*cls, ref.objectId, ref.address, container);
    if (isMemo)
      LinkMemo(static_cast<TAbstractMemo*>(object.get()));
    else
      LinkIndex(static_cast<TAbstractBaseIndex*>(object.get()));
    (void)object.release();  // owned by the table from here
  }
}

// Expects the member files to be open. The header is written last because it stores the addresses
// returned by the commits, and address is updated through the reference.
void TAbstractBaseV01::SaveTo(int32_t& address) {
  OrbGuard guard;
  TTableHeader header;
  header.Directory = FDirectory->Commit();
  header.SecondFile = FSecondFile->Commit();
  header.FreeRecords = FFreeRecords->Commit();
  header.UsedRecords = FUsedRecords->Commit();
  // The list is built anew at each save. A count of 0 holds the first four bytes until the real
  // number is known.
  FObjectList->Truncate(0);
  uint32_t count = 0;
  FObjectList->Write(0, &count, 4);
  auto append = [&](TOrbObject& object) {
    TOrbObjectRef ref = object.ObjectRef();
    // With two references already written, the next one goes to byte 4 + 2 * 8 = 20.
    FObjectList->Write(4 + static_cast<int32_t>(count) * 8, &ref, 8);
    ++count;
  };
  for (int k = 0; k < 128; ++k) {
    if (k >= 1 && FMemos[k]) append(*FMemos[k]);
    // Chains 0 to 127 cover indexes with ids from 128 up as well, since LinkIndex puts those on
    // chain 0.
    for (TAbstractBaseIndex* i = FChains[k]; i; i = i->NextIndex()) append(*i);
  }
  FObjectList->Write(0, &count, 4);
  header.ObjectList = FObjectList->Commit();
  FContainer->ReplacePacket(address, sizeof header, &header);
}

void TAbstractBaseV01::EraseData(int32_t address) {
  OrbGuard guard;
  // Works on a copy of the list, as SetIndexStates does.
  for (TAbstractBaseIndex* index : std::vector<TAbstractBaseIndex*>(FIndexes))
    index->SetState(lsInvalid, nullptr, nullptr);
  // Records are deleted singly so that their packets and memos go too. PopFirst removes the number
  // it returns, which ends the loop.
  int32_t n;
  while (FUsedRecords->PopFirst(n)) DeleteRecord(n);
  FUsedRecords->Erase();
  FDirectory->Truncate(0);
  FSecondFile->Truncate(0);
  for (TAbstractBaseIndex* index : FIndexes) index->Erase();
  if (address != 0) {
    FContainer->FreePacket(address);
    // The table forgets its address only if that is the packet just freed.
    if (address == FAddress) FAddress = 0;
  }
}

// Afterwards SlotCount gives 0 and IsModified skips the null members.
void TAbstractBaseV01::FreeData() {
  FreeMembers();
  FDirectory.reset();
  FSecondFile.reset();
  FFreeRecords.reset();
  FUsedRecords.reset();
  FObjectList.reset();
}

// Expects a number that is not negative. Slot 0, a number past the end and an emptied slot all
// give 0, so callers need one test for a missing record.
int32_t TAbstractBaseV01::RecordAddress(int32_t nRec) {
  if (nRec == 0 || nRec >= SlotCount()) return 0;
  return FDirectory->GetInt(nRec);
}

// The buffer grows but does not shrink, so it can serve many reads. The returned length, not
// packed.size(), tells how many bytes are valid.
int32_t TAbstractBaseV01::ReadPacketOf(int32_t nRec, int32_t address,
                                       std::vector<uint8_t>& packed) {
  if (packed.size() < static_cast<size_t>(PackedCapacity()))
    packed.resize(static_cast<size_t>(PackedCapacity()));
  int32_t length =
      FContainer->ReadPacket(address, static_cast<int32_t>(packed.size()), packed.data());
  if (length <= 0 || length > static_cast<int32_t>(packed.size()))
    OrbErrorFmt("Record %d of %s: packet %d not found", nRec, ClassName(), address);
  return length;
}

int32_t TAbstractBaseV01::PackedCapacity() const {
  return IntMax(RecordSize(), MaxPageSize());
}

// Uses a shared scratch buffer for the packed bytes. If a visitor reads another record meanwhile,
// the nested call gets a buffer of its own, as it would otherwise overwrite the bytes being
// unpacked.
bool TAbstractBaseV01::ReadRecord(int32_t nRec, uint8_t* buffer, void* argument,
                                  TFieldVisitor visitor) {
  OrbGuard guard;
  if (FReadScratchBusy) {
    std::vector<uint8_t> packed;
    return ReadInto(nRec, buffer, argument, visitor, packed);
  }
  // Frees the scratch buffer when unpacking or the visitor throws as well.
  struct TRelease {
    bool& busy;
    ~TRelease() { busy = false; }
  } release{FReadScratchBusy};
  FReadScratchBusy = true;
  return ReadInto(nRec, buffer, argument, visitor, FReadScratch);
}

// Returns false for a missing record. The buffer is then zeroed if there is no visitor; with a
// visitor it keeps its former contents, so the result must be checked before using it.
bool TAbstractBaseV01::ReadInto(int32_t nRec, uint8_t* buffer, void* argument,
                                TFieldVisitor visitor, std::vector<uint8_t>& packed) {
  const TObjType& type = RequireType();
  nRec = MaskRecord(nRec);
  int32_t address = RecordAddress(nRec);
  if (address == 0) {
    if (!visitor) std::memset(buffer, 0, static_cast<size_t>(type.RecordSize()));
    return false;
  }
  int32_t length = ReadPacketOf(nRec, address, packed);
  type.UnpackRecord(packed.data(), length, buffer, argument, visitor);
  return true;
}

// Inserts, replaces or, with a null buffer, deletes the record. The old image is read before its
// packet is replaced, because the indexes need the old values to drop them.
void TAbstractBaseV01::StoreRecord(int32_t nRec, uint8_t* buffer) {
  OrbGuard guard;
  nRec = MaskRecord(nRec);
  if (nRec == 0) OrbError("RecStore: invalid parametres, nRec = 0");
  if (FReadOnly) OrbErrorFmt("Try to modify ReadOnly %s", ClassName());
  SetModified();
  const TObjType& type = RequireType();
  // Computed in 64 bits so that a large number cannot overflow. Record 10 occupies bytes 40 to 43
  // and needs a directory of 44 bytes.
  if (static_cast<int64_t>(nRec) * 4 + 4 > kMaxVFileSize)
    OrbErrorFmt("VFile range violation: %d", nRec * 4 + 4);

  // The new record is packed (and its values checked) first so that one
  // which cannot be stored changes nothing.
  const int32_t capacity = PackedCapacity();
  std::vector<uint8_t> packed(static_cast<size_t>(capacity));
  int32_t packedLength = 0;
  if (buffer) {
    // Serves only to let Visit raise its errors before any change; the collected values are
    // dropped.
    TValueCollector check;
    packedLength =
        type.PackRecord(packed.data(), capacity, buffer, &check, &TValueCollector::Visit);
    if (packedLength > FContainer->PageSize())
      OrbErrorFmt("Record %d of %s does not fit one packet: %d bytes", nRec, ClassName(),
                  packedLength);
  }

  TValueCollector values;
  std::vector<uint8_t> oldRecord;
  int32_t oldAddress = RecordAddress(nRec);
  if (oldAddress != 0) {
    std::vector<uint8_t> oldPacked;
    int32_t length = ReadPacketOf(nRec, oldAddress, oldPacked);
    oldRecord.assign(static_cast<size_t>(type.RecordSize()), 0);
    values.CollectingOld = true;
    type.UnpackRecord(oldPacked.data(), length, oldRecord.data(), &values, &TValueCollector::Visit);
    values.CollectingOld = false;
  }

  if (oldAddress == 0 && buffer) {
    int32_t slots = SlotCount();
    if (slots == 0) {
      // Creates slot 0, so that the first record can get number 1.
      FDirectory->PutInt(0, 0);
      slots = 1;
    }
    // Numbers skipped over become free. With 5 slots, storing record 8 marks 5, 6 and 7 as free
    // and then 8 as taken.
    FFreeRecords->PutRange(slots, nRec - 1, true);
    FFreeRecords->Put(nRec, false);
  } else if (oldAddress != 0 && !buffer) {
    FFreeRecords->Put(nRec, true);
  }

  // The indexes get the values as they come back from the packed form, the same as a later read
  // would give. The caller's buffer is overwritten with that image.
  if (buffer)
    type.UnpackRecord(packed.data(), packedLength, buffer, &values, &TValueCollector::Visit);

  // Field indexes sit on the chain of their id and receive just the values of that field.
  for (const auto& list : values.Lists)
    for (TAbstractBaseIndex* i = FChains[list->IndexID]; i; i = i->NextIndex())
      i->GateValues(nRec, list->FieldType, list->New, list->Old);
  // Null tells the indexes on chain 0 that there was no earlier record.
  const uint8_t* oldData = oldAddress != 0 ? oldRecord.data() : nullptr;
  for (TAbstractBaseIndex* i = FChains[0]; i; i = i->NextIndex())
    i->GateRecord(nRec, oldData, buffer);

  int32_t address = WriteRecordPacket(nRec, oldAddress, buffer ? packedLength : 0, packed.data());
  // Deleting a record that never existed must not grow the directory.
  if (address != 0 || oldAddress != 0) FDirectory->PutInt(nRec, address);
}

// Takes a free number if there is one, otherwise the next slot. With 5 slots the new number is 5;
// with an empty directory slot 0 is created first and the record gets 1.
int32_t TAbstractBaseV01::AddRecord(uint8_t* buffer) {
  OrbGuard guard;
  int32_t nRec = 0;
  bool fromFree = false;
  const int32_t slots = SlotCount();
  // PopFirst takes the number out of the set, so a failed store has to put it back.
  while (FFreeRecords->PopFirst(nRec)) {
    // Numbers that are not free after all (0, or damaged lists) are dropped.
    if (nRec > 0 && nRec <= kRecordMask && RecordAddress(nRec) == 0) {
      fromFree = true;
      break;
    }
  }
  if (!fromFree) {
    nRec = slots;
    FDirectory->PutInt(nRec, 0);
    if (nRec == 0) nRec = 1;
  }
  try {
    StoreRecord(nRec, buffer);
  } catch (...) {
    // A refused record leaves its number as it was: free, or not yet in the
    // directory (an extra empty slot would count as an existing record).
    if (RecordAddress(nRec) == 0) {
      if (fromFree)
        FFreeRecords->Put(nRec, true);
      else if (SlotCount() > slots)
        FDirectory->Truncate(slots * 4);
    }
    throw;
  }
  return nRec;
}

// Memos are cleared with the record because AddRecord may give the number out again, and the new
// record would inherit them.
void TAbstractBaseV01::DeleteRecord(int32_t nRec) {
  OrbGuard guard;
  nRec = MaskRecord(nRec);
  StoreRecord(nRec, nullptr);
  for (TAbstractMemo* m = FMemos[0]; m; m = m->NextMemo())
    if (m->HasMemo(nRec)) m->SetMemo(nRec, nullptr);
}

// Consumes the caller's set, which is empty afterwards.
void TAbstractBaseV01::DeleteRecords(TAbstractBitArray& set) {
  OrbGuard guard;
  int32_t n;
  while (set.PopFirst(n)) DeleteRecord(n);
}

// Subtracts the free numbers from the whole range: with 10 slots and 3 and 7 free, the result is
// 1, 2, 4, 5, 6, 8 and 9. The caller takes over the temporary set.
OrbPtr<TBitArrayV01> TAbstractBaseV01::ExistingRecords() {
  OrbGuard guard;
  OrbPtr<TBitArrayV01> result = NewTempBitArray();
  try {
    int32_t slots = SlotCount();
    if (slots > 1) {
      result->PutRange(1, slots - 1, true);
      result->Combine(FFreeRecords.get(), boAndNot);
    }
  } catch (...) {
    // A damaged set of free records must not leave the scratch set behind.
    FreeTempObject(result);
    throw;
  }
  return result;
}

// Fills the indexes in state lsRebuild in one pass over the used records. Errors are held back
// until each started index has been completed or given up.
void TAbstractBaseV01::RebuildIndexes(TProgressFn progress, void* argument) {
  OrbGuard guard;
  std::vector<TAbstractBaseIndex*> indexes;
  for (TAbstractBaseIndex* index : FIndexes)
    if (index->LockState() == lsRebuild) indexes.push_back(index);
  if (indexes.empty()) return;
  const TObjType& type = RequireType();
  // The chains also hold indexes that need no rebuild; feeding those would enter their values a
  // second time.
  auto Collected = [&indexes](TAbstractBaseIndex* i) {
    return std::find(indexes.begin(), indexes.end(), i) != indexes.end();
  };

  // Counts the indexes whose StartBulk returned, so the closing loop does not touch those that
  // were not started.
  size_t begun = 0;
  bool cancelled = false;
  std::exception_ptr failure;
  try {
    for (; begun < indexes.size(); ++begun) indexes[begun]->StartBulk();
    // The loop empties the set it runs over, so it needs a copy of FUsedRecords.
    OrbPtr<TBitArrayV01> records = TempCopyOfBits(FUsedRecords.get());
    struct TempRelease {
      OrbPtr<TBitArrayV01>& bits;
      ~TempRelease() { FreeTempObject(bits); }
    } release{records};
    const int64_t total = records->Count();
    int64_t done = 0;
    std::vector<uint8_t> record(static_cast<size_t>(type.RecordSize()));
    std::vector<uint8_t> packed;
    TValueCollector values;
    int32_t n;
    while (records->PopFirst(n)) {
      values.Reset();
      if (ReadInto(n, record.data(), &values, &TValueCollector::Visit, packed)) {
        for (const auto& list : values.Lists)
          for (TAbstractBaseIndex* i = FChains[list->IndexID]; i; i = i->NextIndex())
            if (Collected(i)) i->GateValues(n, list->FieldType, list->New, list->Old);
        for (TAbstractBaseIndex* i = FChains[0]; i; i = i->NextIndex())
          if (Collected(i)) i->GateRecord(n, nullptr, record.data());
      }
      ++done;
      // The callback is asked after records 7, 14, 21 and so on; a true answer cancels the build.
      if (done % 7 == 0 && ReportProgress(progress, argument, Percent99(done, total) + 1)) {
        cancelled = true;
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (!cancelled) ReportProgress(progress, argument, 0);
  // An interrupted build is incomplete: it is given up like a cancelled one.
  bool giveUp = cancelled || failure;
  for (size_t k = 0; k < begun; ++k) {
    TAbstractBaseIndex* index = indexes[k];
    if (giveUp) {
      index->GiveUpBulk();
      continue;
    }
    try {
      index->CompleteBulk(progress, argument);
    } catch (...) {
      // The first error is the one reported; the remaining indexes are given up.
      if (!failure) failure = std::current_exception();
      giveUp = true;
      continue;
    }
    // Cancelling here affects the indexes still to come, while those already completed stay.
    if (ReportProgress(progress, argument, 100)) giveUp = true;
  }
  if (failure) std::rethrow_exception(failure);
}

// Reads the record into buffer and returns a pointer into it, valid as long as the buffer is.
// Elements count from 1. For a missing record the pointer leads to zeroed bytes.
const uint8_t* TAbstractBaseV01::FieldAddress(int32_t indexID, int32_t element, uint8_t* buffer,
                                              int32_t nRec) {
  OrbGuard guard;
  const TObjType& type = RequireType();
  ReadRecord(nRec, buffer, nullptr, nullptr);
  if (indexID <= 0 || indexID > 255 || element < 1) return nullptr;
  const std::vector<TFieldDecl>& fields = type.Fields();
  for (size_t k = 0; k + 1 < fields.size(); ++k) {
    const TFieldDecl& f = fields[k];
    if (f.FieldType == ftGroup || f.IndexID != indexID) continue;
    bool text = f.FieldType == ftShortStr || f.FieldType == ftZString;
    if (f.Parent == 0) {
      // A text field counts as one element, whatever its ArrayCount.
      int32_t count = text ? 1 : IntMax(f.ArrayCount, 1);
      if (element > count) return nullptr;
      // At offset 12 with size 4, element 3 starts at 12 + 2 * 4 = 20.
      return buffer + f.Offset + static_cast<int64_t>(element - 1) * f.Size;
    }
    if (static_cast<size_t>(f.Parent) > fields.size()) return nullptr;
    // Parent is a position counted from 1, and the nested field's offset is relative to its group.
    // For a group at 16 of size 10, element 2 of a field at 4 lies at 16 + 10 + 4 = 30.
    const TFieldDecl& group = fields[f.Parent - 1];
    if (element > IntMax(group.ArrayCount, 1)) return nullptr;
    return buffer + group.Offset + static_cast<int64_t>(element - 1) * group.Size + f.Offset;
  }
  return nullptr;
}

// Hands a single record to the callback and returns its answer; a missing record gives false
// without a call.
bool TAbstractBaseV01::CountValue(int32_t element, int32_t nRec, TCountValFunc callback,
                                  void* argument, void* output) {
  OrbGuard guard;
  std::vector<uint8_t> record(static_cast<size_t>(RequireType().RecordSize()));
  if (!ReadRecord(nRec, record.data(), nullptr, nullptr)) return false;
  return callback(argument, nullptr, 1, output, record.data(), element, MaskRecord(nRec));
}

// Returns the first short string field with this id, or the first one at all for -1. A missing
// record reads as zeros and so gives an empty string.
std::string TAbstractBaseV01::ReadString(int32_t nRec, int32_t fieldID) {
  OrbGuard guard;
  const TObjType& type = RequireType();
  const std::vector<TFieldDecl>& fields = type.Fields();
  for (size_t k = 0; k + 1 < fields.size(); ++k) {
    const TFieldDecl& f = fields[k];
    if (f.FieldType != ftShortStr || (fieldID != -1 && f.FieldID != fieldID)) continue;
    std::vector<uint8_t> record(static_cast<size_t>(type.RecordSize()));
    ReadRecord(nRec, record.data(), nullptr, nullptr);
    int32_t offset = f.Offset;
    if (f.Parent != 0 && static_cast<size_t>(f.Parent) <= fields.size())
      offset += fields[f.Parent - 1].Offset;
    const uint8_t* value = record.data() + offset;
    // The first byte is the length, limited to the field's room: a size of 21 with a stored length
    // of 30 yields 20 characters.
    int32_t length = IntMin(value[0], IntMax(f.Size - 1, 0));
    return std::string(reinterpret_cast<const char*>(value + 1), static_cast<size_t>(length));
  }
  return std::string();
}

// Feeds existing records to one index as pure insertions. It works on a copy, so the caller's set
// is kept.
void TAbstractBaseV01::IndexRecords(TAbstractBaseIndex& index, TAbstractBitArray& set) {
  OrbGuard guard;
  const TObjType& type = RequireType();
  OrbPtr<TBitArrayV01> records = TempCopyOfBits(&set);
  struct TempRelease {
    OrbPtr<TBitArrayV01>& bits;
    ~TempRelease() { FreeTempObject(bits); }
  } release{records};
  std::vector<uint8_t> record(static_cast<size_t>(type.RecordSize()));
  const uint8_t id = index.Id();
  // The same split as in LinkIndex: ids 1 to 127 take field values, while 0 and ids from 128 up
  // take whole records.
  const bool fieldIndex = id >= 1 && id <= 127;
  std::vector<uint8_t> packed;
  TValueCollector values;
  int32_t n;
  while (records->PopFirst(n)) {
    if (fieldIndex) {
      values.Reset();
      if (!ReadInto(n, record.data(), &values, &TValueCollector::Visit, packed)) continue;
      if (const TValueCollector::List* list = values.Find(id))
        index.GateValues(n, list->FieldType, list->New, list->Old);
    } else if (ReadInto(n, record.data(), nullptr, nullptr, packed)) {
      index.GateRecord(n, nullptr, record.data());
    }
  }
}

// Length 0 removes the packet. ReplacePacket may change the address, so the caller must store the
// returned one in the directory. The used set is updated here to match.
int32_t TAbstractBaseV01::WriteRecordPacket(int32_t nRec, int32_t oldAddress, int32_t length,
                                            const uint8_t* packed) {
  OrbGuard guard;
  int32_t address = oldAddress;
  FContainer->ReplacePacket(address, length, packed);
  FUsedRecords->Put(MaskRecord(nRec), length > 0);
  return address;
}

// ---------------------------------------------------------------------------

void SetupTable(TOrbObject* table, const std::string& name, const TFieldDecl* declaration,
                int32_t expectedSize) {
  // The static_cast below is valid only for a table class, so this is checked first.
  if (!table->GetClass().InheritsFrom(&TAbstractBase::Class()))
    OrbErrorFmt("Class %s is not a table class", table->ClassName());
  auto* base = static_cast<TAbstractBase*>(table);
  // An empty name leaves the present one in place.
  if (!name.empty()) base->SetName(name);
  base->SetRecordType(std::make_unique<TObjType>(declaration, expectedSize));
}

}  // namespace orb
