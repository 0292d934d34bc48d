/*
 * Builds, counts, saves and destroys persistent objects by means of run-time class descriptors. A
 * stored reference leads from its class id through the registry to a descriptor, whose placement
 * constructor builds the object in pooled or heap memory; AfterConstruction then counts it and
 * loads its data. Commit and ObjectRef write it back, and Free releases its data, takes back the
 * count and returns the memory. The registry, counts and pools are process-wide and used under the
 * engine lock. A pool must be linked before the first instance of its class is made, because
 * FreeInstance picks the allocator by what is linked at that moment.
 */
#include "engine/storage/orb_object.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"

namespace orb {

// A class counts as its own ancestor. A null argument gives false, since the walk ends before null
// is ever compared.
bool TOrbClass::InheritsFrom(const TOrbClass* other) const {
  for (const TOrbClass* c = this; c; c = c->parent)
    if (c == other) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Pooled allocator and class registry

namespace {

// Free-list allocator for the instances of one class. Blocks are released
// only when the manager is destroyed.
class TClassMManager {
 public:
  // Rounding up to the strictest fundamental alignment lets slots lie back to back and leaves room
  // for the free-list link: with 16-byte alignment a 40-byte instance gets (40 + 15) & ~15 = 48
  // bytes.
  TClassMManager(const TOrbClass& cls, int32_t slotsPerBlock)
      : cls_(cls),
        slotSize_(((cls.instanceSize < 4 ? 4 : cls.instanceSize) + alignof(std::max_align_t) - 1) &
                  ~(alignof(std::max_align_t) - 1)),
        slotsPerBlock_(slotsPerBlock < 1 ? 1 : slotsPerBlock) {}
  ~TClassMManager() {
    for (void* b : blocks_) ::operator delete(b);
  }
  void* Alloc() {
    if (!free_) {
      auto* block = static_cast<char*>(::operator new(slotSize_* slotsPerBlock_));
      blocks_.push_back(block);
      // Linking from the last slot down leaves the lowest address at the head, so a new block is
      // handed out in address order.
      for (size_t i = slotsPerBlock_; i-- > 0;) {
        void* slot = block + i * slotSize_;
        *static_cast<void**>(slot) = free_;
        free_ = slot;
      }
    }
    void* slot = free_;
    free_ = *static_cast<void**>(slot);
    return slot;
  }
  // The link overwrites the first bytes of the slot, so the object in it must already be
  // destroyed.
  void Release(void* slot) {
    *static_cast<void**>(slot) = free_;
    free_ = slot;
  }
  bool Fits(size_t size) const { return size <= slotSize_; }
  const TOrbClass& cls() const { return cls_; }

 private:
  const TOrbClass& cls_;
  size_t slotSize_;
  size_t slotsPerBlock_;
  std::vector<void*> blocks_;
  void* free_ = nullptr;
};

struct TClassRegistry {
  int32_t count = 0;
  std::array<const TOrbClass*, 256> classes{};
  std::array<int32_t, 256> instances{};
  std::array<std::unique_ptr<TClassMManager>, 256> managers;
};

TClassRegistry& Registry() {
  static TClassRegistry registry;
  return registry;
}

// Comparing descriptors as well as ids keeps another class that uses the same id out of this pool;
// its instances come from operator new.
TClassMManager* ManagerFor(const TOrbClass& cls) {
  if (!cls.hasId) return nullptr;
  TClassMManager* m = Registry().managers[cls.id].get();
  return m && &m->cls() == &cls && m->Fits(cls.instanceSize) ? m : nullptr;
}

}  // namespace

void* AllocInstance(const TOrbClass& cls) {
  OrbGuard guard;
  if (TClassMManager* m = ManagerFor(cls)) return m->Alloc();
  return ::operator new(cls.instanceSize);
}

void FreeInstance(const TOrbClass& cls, void* memory) {
  OrbGuard guard;
  if (TClassMManager* m = ManagerFor(cls))
    m->Release(memory);
  else
    ::operator delete(memory);
}

// Identity is the descriptor's address: registering the same one again changes nothing, while a
// second descriptor with a taken id raises.
void RegisterOrbClass(const TOrbClass& cls) {
  OrbGuard guard;
  if (!cls.hasId) OrbErrorFmt("orbClassID is not implemented for %s", cls.name);
  TClassRegistry& r = Registry();
  const TOrbClass* present = r.classes[cls.id];
  if (present == &cls) return;
  if (present) OrbErrorFmt("orbClassID %d allready assigned to %s", cls.id, present->name);
  r.classes[cls.id] = &cls;
  ++r.count;
}

const TOrbClass* RegisteredClass(uint8_t classId) {
  OrbGuard guard;
  return Registry().classes[classId];
}

int32_t RegisteredClassCount() {
  OrbGuard guard;
  return Registry().count;
}

int32_t LiveInstances(uint8_t classId) {
  OrbGuard guard;
  return Registry().instances[classId];
}

uint8_t LinkMemoryManager(const TOrbClass& cls, int32_t slotsPerBlock) {
  OrbGuard guard;
  if (!cls.hasId) OrbErrorFmt("orbClassID is not implemented for %s", cls.name);
  auto& slot = Registry().managers[cls.id];
  if (slot) OrbErrorFmt("Memory manager allready linked to %s", cls.name);
  slot = std::make_unique<TClassMManager>(cls, slotsPerBlock);
  return cls.id;
}

// ---------------------------------------------------------------------------
// TOrbObject

const TOrbClass& TOrbObject::Class() {
  static const TOrbClass c{"TOrbObject", false, 0, nullptr, sizeof(TOrbObject), nullptr};
  return c;
}
const TOrbClass& TOrbObject::GetClass() const {
  return Class();
}

TOrbObject::TOrbObject(uint8_t id, int32_t address, TAbstractPacketContainer* container)
    : FId(id),
      FAddress(address),
      FContainer(container),
      FReadOnly(container == nullptr || !container->CanWrite()) {}

TOrbObject::~TOrbObject() = default;

uint8_t TOrbObject::orbClassID() const {
  const TOrbClass& c = GetClass();
  if (!c.hasId) OrbErrorFmt("orbClassID is not implemented for %s", c.name);
  return c.id;
}

bool TOrbObject::IsModified() {
  return FModified;
}

bool TOrbObject::ExportData(intptr_t, intptr_t&, TOrbDataProc) {
  return true;
}
bool TOrbObject::ImportData(intptr_t, intptr_t&, TOrbDataProc) {
  return true;
}

// Separate from the constructor because LoadFrom is virtual and must reach the finished class.
// Counting comes first, so that when LoadFrom raises, Free finds FCounted set and takes the count
// back.
void TOrbObject::AfterConstruction() {
  OrbGuard guard;
  const TOrbClass& c = GetClass();
  if (c.hasId) {
    ++Registry().instances[c.id];
    FCounted = true;
  }
  LoadFrom(FAddress);
}

void TOrbObject::Free() {
  OrbGuard guard;
  // Fetched before the destructor runs, since GetClass needs a live object; the descriptor is a
  // static and outlives it.
  const TOrbClass& c = GetClass();
  try {
    FreeData();
  } catch (...) {
    // Destruction goes on: the object's memory must still be released.
  }
  if (FCounted) --Registry().instances[c.id];
  this->~TOrbObject();
  FreeInstance(c, this);
}

bool TOrbObject::NeedsSave() {
  FModified = FModified || IsModified();
  return FModified;
}

// SaveTo gets FAddress by reference and may change it, so callers must keep the returned address.
// The flag is cleared only after SaveTo returns; if that raises, the object stays modified.
int32_t TOrbObject::Commit() {
  OrbGuard guard;
  if (NeedsSave()) SaveTo(FAddress);
  FModified = false;
  return FAddress;
}

TOrbObjectRef TOrbObject::ObjectRef() {
  TOrbObjectRef ref{};
  // Saving can give the object a new address, so the commit must precede any use of it in the
  // reference.
  ref.address = Commit();
  ref.classId = orbClassID();
  ref.objectId = FId;
  ref.containerId = FContainer ? FContainer->ContainerId() : 0;
  ref.reserved = 0;
  return ref;
}

// EraseData gets the address by value, so a class that frees its packets has to reset FAddress
// itself. The modified flag makes the next Commit store the object anew.
void TOrbObject::Erase() {
  OrbGuard guard;
  EraseData(FAddress);
  FModified = true;
}

void TOrbObject::ReadHeader(int32_t address, int32_t size, void* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (address == 0 || !FContainer) return;
  // A missing packet reports the requested size and so passes the check with zeros; a stored
  // packet of 6 bytes read as 4 raises.
  int32_t length = FContainer->ReadPacketOrZero(address, size, buffer);
  if (length != size) OrbError("Incorrect start packet...");
}

void EraseAndFree(TOrbObject* object) {
  if (!object) return;
  OrbGuard guard;
  // Declared after the guard and therefore destroyed before it: Free runs under the lock, also
  // when Erase raises.
  struct FreeOnExit {
    TOrbObject* o;
    ~FreeOnExit() { o->Free(); }
  } release{object};
  object->Erase();
}

void NotImplemented(const TOrbObject* object) {
  OrbError(std::string("This function is not implimented in ") + object->ClassName());
}

OrbPtr<TOrbObject> CreateObject(const TOrbClass& cls, uint8_t id, int32_t address,
                                TAbstractPacketContainer* container) {
  if (!cls.construct) OrbErrorFmt("Class %s cannot be created from a reference", cls.name);
  OrbGuard guard;
  void* memory = AllocInstance(cls);
  TOrbObject* object;
  try {
    object = cls.construct(memory, id, address, container);
  } catch (...) {
    FreeInstance(cls, memory);
    throw;
  }
  // From here the pointer owns the object, so a failing AfterConstruction ends in Free, which also
  // runs the destructor, and not in the bare FreeInstance above.
  OrbPtr<TOrbObject> result(object);
  result->AfterConstruction();
  return result;
}

OrbPtr<TOrbObject> CreateByRef(const TOrbObjectRef& ref, TContainerList* list) {
  RegisterStorageClasses();
  const TOrbClass* cls = RegisteredClass(ref.classId);
  if (!cls) OrbErrorFmt("Unregistered class id %d of object %d", ref.classId, ref.objectId);
  TAbstractPacketContainer* container = list ? list->Get(ref.containerId) : nullptr;
  if (!container)
    OrbErrorFmt("Container %d of object %d (%s) is not opened", ref.containerId, ref.objectId,
                cls->name);
  return CreateObject(*cls, ref.objectId, ref.address, container);
}

}  // namespace orb
