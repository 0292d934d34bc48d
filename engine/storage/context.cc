/*
 * Opens a container file as a set of stored objects and keeps a directory that maps 8-bit ids to
 * them. Construction opens the main container, reads the directory address from a container
 * parameter, loads the listed objects and then lets the schema add missing ones. Closing runs the
 * other way: commit, store the new address, flush. Members are held as raw owning pointers in one
 * table, which loading, saving, erasing and freeing all walk. A small recoder object, made of two
 * virtual files and a number, is stored here too.
 */
#include "engine/storage/context.h"

#include <cstring>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/page_device.h"

namespace orb {

ORB_CLASS_DEFINE_ABSTRACT(TAbstractComplexContext, TOrbObject, -1)
ORB_CLASS_DEFINE_ABSTRACT(TComplexContextA, TAbstractComplexContext, -1)
ORB_CLASS_DEFINE_ABSTRACT(TComplexContextV01, TComplexContextA, 20)
ORB_CLASS_DEFINE_ABSTRACT(TOneFileContextV01, TComplexContextV01, 20)
ORB_CLASS_DEFINE(TDocIdRecoder, TOrbObject, 78)

namespace {
// The table class is looked up by this id at run time, so the code here needs no direct dependency
// on the table layer.
constexpr uint8_t kTableClassId = 11;
TTableSetup gTableSetup = nullptr;
}  // namespace

// The static initialiser runs the registrations once, even with several threads, so each context
// can call this freely. If one of them throws, the next call tries again.
void RegisterStorageClasses() {
  static const bool done = [] {
    RegisterOrbClass(TVirtualFileV02::Class());
    RegisterOrbClass(TComplexContextV01::Class());
    RegisterOrbClass(TDocIdRecoder::Class());
    return true;
  }();
  (void)done;
}

// ---------------------------------------------------------------------------
// TAbstractComplexContext

TAbstractComplexContext::TAbstractComplexContext(uint8_t mainContainerId, std::string fileName,
                                                 int32_t mode)
    : TOrbObject(0, 0, nullptr),
      FMainId(mainContainerId),
      FFileName(std::move(fileName)),
      FMode(mode) {}

TAbstractComplexContext::~TAbstractComplexContext() = default;

std::string TAbstractComplexContext::GetContSignature() {
  OrbError("TAbstractComplexContext.GetContSignature not overrided");
}

// This work cannot be done in the constructor, where virtual calls such as GetContSignature and
// OpenContainer would not reach the derived class.
void TAbstractComplexContext::AfterConstruction() {
  OrbGuard guard;
  RegisterStorageClasses();
  FContainers = std::make_unique<TContainerList>(GetContSignature());
  // The container list must exist by now, because opening looks the id up in it and passes it to
  // the new container.
  FContainer = OpenContainer(FMainId, FFileName, FMode);
  // Must be set before DefineSchema runs, since GetObject creates missing members only when the
  // context is writable.
  FReadOnly = !FContainer->CanWrite();
  // The directory address must be known before the base class call below, which loads from it.
  FAddress = FContainer->GetParam(RootParam());
  OpenFurther();
  TOrbObject::AfterConstruction();  // counts the instance and loads the directory
  // Comes last so that members already in the file are found rather than created a second time.
  DefineSchema();
}

// The order matters: the commit yields the directory's address, the root parameter must then point
// to it, and the flush has to cover both.
void TAbstractComplexContext::CloseContext() {
  OrbGuard guard;
  int32_t address = Commit();
  FContainer->SetParam(RootParam(), address);
  FContainer->Flush();
}

TOrbObject* TAbstractComplexContext::GetObject(const TOrbClass* cls, uint8_t id,
                                               uint8_t containerId) {
  // Passing a null class means a plain lookup: no type check is made and nothing is created. Null
  // is returned if the member is missing, as it also is in a read-only context.
  OrbGuard guard;
  TOrbObject* member = FObjects[id];
  if (member) {
    if (cls && !member->GetClass().InheritsFrom(cls))
      OrbErrorFmt("Incompatible classes: %s and %s", member->ClassName(), cls->name);
    return member;
  }
  if (!cls || FReadOnly) return nullptr;
  TAbstractPacketContainer* container = FContainers->Get(containerId);
  if (!container) OrbErrorFmt("Container is not opened: %d", containerId);
  FObjects[id] = CreateObject(*cls, id, 0, container).release();
  // A new member is marked so that it gets saved even if nobody changes it, and the context is
  // marked because its directory gains an entry.
  FObjects[id]->SetModified();
  FModified = true;
  return FObjects[id];
}

// ---------------------------------------------------------------------------
// TComplexContextA: the object directory

bool TComplexContextA::IsModified() {
  if (FModified) return true;
  for (int id = 1; id < 256; ++id)
    if (FObjects[id] && FObjects[id]->NeedsSave()) return true;
  return false;
}

// The directory is a 4-byte count followed by 8-byte references, so three members take 28 bytes.
void TComplexContextA::LoadFrom(int32_t address) {
  OrbGuard guard;
  OrbPtr<TVirtualFileV02> directory = FContainer->OpenVirtualFile(address);
  int32_t count = directory->GetInt(0);
  // The range check comes before the multiplication, which keeps 8 * count at 2048 or less.
  if (count < 0 || count > 256 || (count > 0 && directory->Size() < 4 + 8 * count))
    OrbErrorFmt("Corrupted object directory: %d entries", count);
  std::vector<TOrbObjectRef> refs(static_cast<size_t>(count));
  if (count > 0) directory->Read(4, refs.data(), 8 * count);
  for (const TOrbObjectRef& ref : refs) {
    // Filling a slot twice would lose the only pointer to the first object, so a repeated id is an
    // error.
    if (FObjects[ref.objectId])
      OrbErrorFmt("Corrupted object directory: object %d listed twice", ref.objectId);
    FObjects[ref.objectId] = CreateByRef(ref, FContainers.get()).release();
  }
}

void TComplexContextA::SaveTo(int32_t& address) {
  OrbGuard guard;
  OrbPtr<TVirtualFileV02> directory = FContainer->OpenVirtualFile(address);
  directory->Truncate(0);
  int32_t count = 0;
  // Reserves room for the count with a 0. The real number is known only after the loop and is then
  // written over it.
  directory->Append(&count, 4);
  for (int id = 0; id < 256; ++id) {
    if (!FObjects[id]) continue;
    ++count;
    TOrbObjectRef ref = FObjects[id]->ObjectRef();
    directory->Append(&ref, 8);
  }
  directory->PutInt(0, count);
  // The address goes in as the old location and comes out as the one the commit returned, which
  // the caller must keep.
  address = directory->Commit();
}

void TComplexContextA::EraseData(int32_t address) {
  OrbGuard guard;
  for (TOrbObject* member : FObjects)
    if (member) member->Erase();
  EraseAndFree(FContainer->OpenVirtualFile(address).release());
}

void TComplexContextA::FreeData() {
  for (TOrbObject*& member : FObjects) {
    TOrbObject* m = member;
    // The slot is cleared before the object is freed, so nothing that runs during Free can find a
    // dangling pointer, and a second call does nothing.
    member = nullptr;
    if (m) m->Free();
  }
}

// ---------------------------------------------------------------------------
// TComplexContextV01 and TOneFileContextV01

void SetTableSetup(TTableSetup setup) {
  gTableSetup = setup;
}

TOrbObject* TComplexContextV01::RegisterTable(const std::string& name, uint8_t id,
                                              const TFieldDecl* declaration, int32_t expectedSize,
                                              uint8_t containerId) {
  OrbGuard guard;
  if (!FTableClass) FTableClass = RegisteredClass(kTableClassId);
  if (!FTableClass) OrbError("The table class is not registered");
  TOrbObject* table = GetObject(FTableClass, id, containerId);
  // Null here means a read-only context without this table, which is passed on to the caller.
  // Setup runs for tables loaded from the file as well as for new ones.
  if (table) {
    if (!gTableSetup) OrbError("The table layer is not initialised");
    gTableSetup(table, name, declaration, expectedSize);
  }
  return table;
}

TAbstractPacketContainer* TOneFileContextV01::OpenContainer(uint8_t id, const std::string& fileName,
                                                            int32_t mode) {
  OrbGuard guard;
  // Id 0 is reserved for the temporary container, which is opened elsewhere.
  if (id == 0) OrbError("use OpenTempContainer to open temporary container");
  if (FContainers->Get(id)) OrbErrorFmt("Container is allready assigned: %d", id);
  try {
    auto device = std::make_unique<TMapFilePageDevice>(kPageSize, mode, fileName);
    return new TPacketContainerV01(id, std::move(device), FContainers.get());
  } catch (const EOrbError& e) {
    // Raises the error again with the file name added. It does not return, so no return statement
    // is needed after it.
    OrbErrorFmt("Cannot open file \"%s\" - %s", fileName.c_str(), e.what());
  }
}

// ---------------------------------------------------------------------------
// TDocIdRecoder

bool TDocIdRecoder::IsModified() {
  // The file pointers are null after FreeData, hence the tests before use.
  return FModified || (FFirstFile && FFirstFile->NeedsSave()) ||
         (FSecondFile && FSecondFile->NeedsSave());
}

void TDocIdRecoder::LoadFrom(int32_t address) {
  int32_t header[3];
  ReadHeader(address, 12, header);
  FFirstFile = OrbNew<TVirtualFileV02>(0, header[0], FContainer);
  FSecondFile = OrbNew<TVirtualFileV02>(0, header[1], FContainer);
  FValue = header[2];
}

void TDocIdRecoder::SaveTo(int32_t& address) {
  // Initialisers in braces run from left to right, so both files are committed before the header
  // with their addresses is written.
  int32_t header[3] = {FFirstFile->Commit(), FSecondFile->Commit(), FValue};
  FContainer->ReplacePacket(address, 12, header);
}

void TDocIdRecoder::EraseData(int32_t address) {
  FFirstFile->Erase();
  FSecondFile->Erase();
  // Address 0 means that no header packet has been stored yet, so there is nothing to free.
  if (address != 0) FContainer->FreePacket(address);
  FAddress = 0;
}

void TDocIdRecoder::FreeData() {
  FFirstFile.reset();
  FSecondFile.reset();
}

void TDocIdRecoder::SetValue(int32_t value) {
  // Assigning the same value leaves the object unmodified and avoids a needless save.
  if (value != FValue) {
    FValue = value;
    FModified = true;
  }
}

}  // namespace orb
