// The root class of persistent engine objects, its stored reference, the
// class registry and the pooled instance allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/storage/orb_lock.h"

namespace orb {

class TOrbObject;
class TAbstractPacketContainer;
class TContainerList;

// Placement constructor of a class: builds an object in `memory` from
// (object id, header address, container).
using TOrbConstructFn = TOrbObject* (*)(void* memory, uint8_t id, int32_t address,
                                        TAbstractPacketContainer* container);

// Run-time description of a persistent class: the stand-in for a class
// reference. `id` is stored in database files; classes without an id of
// their own (abstract bases) have hasId = false.
struct TOrbClass {
  const char* name;
  bool hasId;
  uint8_t id;
  const TOrbClass* parent;
  size_t instanceSize;
  TOrbConstructFn construct;  // null when the class is not created from a reference

  bool InheritsFrom(const TOrbClass* other) const;
};

// Declares the class-level members of a persistent class.
#define ORB_CLASS_DECL(T)                 \
 public:                                  \
  static const ::orb::TOrbClass& Class(); \
  const ::orb::TOrbClass& GetClass() const override

// Defines them in the .cc file. `parent` is the base class; `cid` < 0 means
// the class has no class id of its own. Classes defined with ORB_CLASS_DEFINE
// take (id, address, container) and can be re-created from a stored
// reference; those defined with ORB_CLASS_DEFINE_ABSTRACT cannot.
#define ORB_CLASS_DEFINE_IMPL(T, parent, cid, ctor)                                           \
  const ::orb::TOrbClass& T::Class() {                                                        \
    static const ::orb::TOrbClass c{                                                          \
        #T, (cid) >= 0, static_cast<uint8_t>((cid)&0xFF), &parent::Class(), sizeof(T), ctor}; \
    return c;                                                                                 \
  }                                                                                           \
  const ::orb::TOrbClass& T::GetClass() const {                                               \
    return Class();                                                                           \
  }

#define ORB_CLASS_DEFINE(T, parent, cid)                                        \
  static ::orb::TOrbObject* T##_Construct(void* m, uint8_t i, int32_t a,        \
                                          ::orb::TAbstractPacketContainer* c) { \
    return ::new (m) T(i, a, c);                                                \
  }                                                                             \
  ORB_CLASS_DEFINE_IMPL(T, parent, cid, &T##_Construct)

#define ORB_CLASS_DEFINE_ABSTRACT(T, parent, cid) ORB_CLASS_DEFINE_IMPL(T, parent, cid, nullptr)

// The 8-byte reference by which an object directory names an object.
#pragma pack(push, 1)
struct TOrbObjectRef {
  int32_t address;
  uint8_t classId;
  uint8_t objectId;
  uint8_t containerId;
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(TOrbObjectRef) == 8);

// Constructor tag of objects that can wait with reading their stored form
// until they are first used (virtual files, bit storages).
struct TDeferredLoad {};
inline constexpr TDeferredLoad kDeferredLoad{};

// Reader/writer procedure of ExportData/ImportData: (buffer, byte count,
// caller's state, caller's user value) -> go on.
using TOrbDataProc = bool (*)(void* buffer, int32_t count, intptr_t& state, intptr_t user);

class TOrbObject {
 public:
  static const TOrbClass& Class();
  virtual const TOrbClass& GetClass() const;

  TOrbObject(uint8_t id, int32_t address, TAbstractPacketContainer* container);
  TOrbObject(const TOrbObject&) = delete;
  TOrbObject& operator=(const TOrbObject&) = delete;

  // The class id byte; raises for classes without one.
  uint8_t orbClassID() const;
  const char* ClassName() const { return GetClass().name; }

  virtual bool IsModified();
  virtual void LoadFrom(int32_t address) = 0;
  virtual void SaveTo(int32_t& address) = 0;
  virtual void EraseData(int32_t address) = 0;
  virtual void FreeData() = 0;
  virtual bool ExportData(intptr_t user, intptr_t& state, TOrbDataProc writer);
  virtual bool ImportData(intptr_t user, intptr_t& state, TOrbDataProc reader);

  bool NeedsSave();
  int32_t Commit();
  TOrbObjectRef ObjectRef();
  void Erase();
  // Reads a fixed-size header packet; zeros for address 0 or a missing packet.
  void ReadHeader(int32_t address, int32_t size, void* buffer);

  // Destroys the object without saving: FreeData, instance bookkeeping,
  // destructor, and the memory back to its allocator.
  void Free();

  uint8_t Id() const { return FId; }
  int32_t Address() const { return FAddress; }
  TAbstractPacketContainer* Container() const { return FContainer; }
  bool ReadOnly() const { return FReadOnly; }
  bool Modified() const { return FModified; }
  void SetModified() { FModified = true; }

  // Called by the factory once the object is constructed: counts the
  // instance, then loads the stored form. Aggregates extend it.
  virtual void AfterConstruction();

 protected:
  virtual ~TOrbObject();
  // Objects are made by OrbNew/CreateObject and destroyed by Free only.
  static void operator delete(void* p) { ::operator delete(p); }

  uint8_t FId;
  int32_t FAddress;
  TAbstractPacketContainer* FContainer;
  bool FReadOnly;
  bool FModified = false;

 private:
  bool FCounted = false;
};

// unique_ptr support: destroys through Free.
struct TOrbFree {
  void operator()(TOrbObject* object) const {
    if (object) object->Free();
  }
};
template <class T>
using OrbPtr = std::unique_ptr<T, TOrbFree>;

// Instance memory, from the class's pooled allocator when one is linked.
void* AllocInstance(const TOrbClass& cls);
void FreeInstance(const TOrbClass& cls, void* memory);

// Constructs T, then runs AfterConstruction; a failure there destroys the
// object again before the error passes on.
template <class T, class... Args>
OrbPtr<T> OrbNew(Args&&... args) {
  OrbGuard guard;
  void* memory = AllocInstance(T::Class());
  T* object;
  try {
    object = ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    FreeInstance(T::Class(), memory);
    throw;
  }
  OrbPtr<T> result(object);
  result->AfterConstruction();
  return result;
}

// Creates an object of a registered class through its placement constructor.
OrbPtr<TOrbObject> CreateObject(const TOrbClass& cls, uint8_t id, int32_t address,
                                TAbstractPacketContainer* container);

// Class registry.
void RegisterOrbClass(const TOrbClass& cls);
const TOrbClass* RegisteredClass(uint8_t classId);
int32_t RegisteredClassCount();
int32_t LiveInstances(uint8_t classId);
// Registers the classes of the storage engine (idempotent).
void RegisterStorageClasses();

// Re-creates an object from a stored reference through a context's list.
OrbPtr<TOrbObject> CreateByRef(const TOrbObjectRef& ref, TContainerList* list);

// Links a free-list allocator to a class; returns its class id.
uint8_t LinkMemoryManager(const TOrbClass& cls, int32_t slotsPerBlock);

// Erases and destroys a temporary object; nothing for null.
void EraseAndFree(TOrbObject* object);

// Raises "This function is not implimented in <class name>".
[[noreturn]] void NotImplemented(const TOrbObject* object);

}  // namespace orb
