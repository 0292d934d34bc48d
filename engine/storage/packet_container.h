// The packet container: a file of 8192-byte pages holding variable-length
// packets under 32-bit addresses (page * 2048 + slot), with a signature and
// 256 numbered parameters in its system page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/map_guard.h"
#include "engine/storage/orb_object.h"
#include "engine/storage/page_choice.h"

namespace orb {

class TAbstractPageDevice;
class TVirtualFileV02;

constexpr int32_t kPageSize = 8192;
constexpr int32_t kGroupPages = 1024;       // pages described by one directory page
constexpr int32_t kMaxPages = 131072;       // 17-bit page numbers
constexpr int32_t kMaxSharedSlot = 2042;    // slots of shared pages: 1 .. 2042
constexpr int32_t kWholePageSlot = 2043;    // 2043 .. 2046: whole-page packets of 8189 .. 8192
constexpr int32_t kMaxSharedPacket = 8188;  // larger packets take a page of their own
constexpr uint16_t kTagFree = 0;
constexpr uint16_t kTagSystem = 1;
constexpr uint16_t kTagShared = 123;
constexpr uint16_t kTagWholePage = 255;

inline int32_t PacketPage(uint32_t address) {
  return static_cast<int32_t>((address >> 11) & 0x1FFFF);
}
inline int32_t PacketSlot(uint32_t address) {
  return static_cast<int32_t>(address & 0x7FF);
}

// Largest page size of all containers opened so far; buffers are sized from it.
int32_t MaxPageSize();

// The signature used when a container has no list or the list has none.
const std::string& BuiltInBanner();

// The containers of one database context, indexed by container id; id 0 is
// never entered. The list owns the containers entered in it.
class TContainerList {
 public:
  explicit TContainerList(std::string signature) : Signature(std::move(signature)) {}
  ~TContainerList();
  TContainerList(const TContainerList&) = delete;
  TContainerList& operator=(const TContainerList&) = delete;

  TAbstractPacketContainer* Get(uint8_t id) const { return Containers[id]; }

  std::string Signature;
  std::array<TAbstractPacketContainer*, 256> Containers{};
};

class TAbstractPacketContainer {
 public:
  virtual ~TAbstractPacketContainer();
  TAbstractPacketContainer(const TAbstractPacketContainer&) = delete;
  TAbstractPacketContainer& operator=(const TAbstractPacketContainer&) = delete;

  virtual std::string GetFileName() = 0;
  virtual void SetGrowStep(int64_t bytes) = 0;
  // Creates a packet; the engine lock stays held until UnlockPacket.
  virtual int32_t AllocPacket(int32_t size, uint8_t*& data) = 0;
  // Finds a packet (length 0 when its slot does not exist); the engine lock
  // stays held until UnlockPacket, also when the packet is missing.
  virtual int32_t LockPacket(int32_t address, uint8_t*& data, bool forWriting) = 0;
  virtual void UnlockPacket(int32_t address, uint8_t* data) = 0;
  virtual bool FreePacket(int32_t address) = 0;
  virtual void ReplacePacket(int32_t& address, int32_t size, const void* data) = 0;
  virtual void Flush() = 0;
  virtual int32_t PageSize() = 0;
  virtual OrbPtr<TVirtualFileV02> OpenVirtualFile(int32_t address) = 0;
  // A bit array on the address; its class must be registered.
  virtual OrbPtr<TOrbObject> OpenBitArray(int32_t address) = 0;
  virtual void SetParam(int32_t index, int32_t value) = 0;
  virtual int32_t GetParam(int32_t index) = 0;
  virtual bool CanWrite() = 0;

  int32_t NewPacket(int32_t size, const void* data);
  int32_t ReadPacket(int32_t address, int32_t maxBytes, void* buffer);
  int32_t ReadPacketOrZero(int32_t address, int32_t bytes, void* buffer);
  // Raises the read error when the container's file could not be read since
  // it was opened (cut short, or its medium failed); called after bytes of
  // locked packets were copied, before they are used. A single load while
  // every medium is intact.
  void CheckRead() {
    if (AnyMappingLost()) CheckDevice();
  }

  uint8_t ContainerId() const { return FContainerId; }
  TContainerList* List() const { return FList; }

 protected:
  TAbstractPacketContainer(uint8_t id, TContainerList* list) : FList(list), FContainerId(id) {}
  // Enters the container in its list (once it is fully opened).
  void Enter();
  virtual void CheckDevice() {}

  TContainerList* FList;
  uint8_t FContainerId;
  bool FCanWrite = false;

 private:
  bool FEntered = false;
};

// Holds a locked packet for a scope and unlocks it on every exit path.
class TPacketLock {
 public:
  TPacketLock(TAbstractPacketContainer* container, int32_t address, bool forWriting)
      : FContainer(container), FAddress(address) {
    FLength = container->LockPacket(address, FData, forWriting);
  }
  ~TPacketLock() { FContainer->UnlockPacket(FAddress, FData); }
  TPacketLock(const TPacketLock&) = delete;
  TPacketLock& operator=(const TPacketLock&) = delete;
  uint8_t* Data() const { return FData; }
  int32_t Length() const { return FLength; }

 private:
  TAbstractPacketContainer* FContainer;
  int32_t FAddress;
  uint8_t* FData = nullptr;
  int32_t FLength = 0;
};

class TPacketContainerV01 : public TAbstractPacketContainer {
 public:
  // Takes the device; on failure the device is destroyed and nothing is
  // entered in the list.
  TPacketContainerV01(uint8_t id, std::unique_ptr<TAbstractPageDevice> device,
                      TContainerList* list);
  ~TPacketContainerV01() override;

  std::string GetFileName() override;
  void SetGrowStep(int64_t bytes) override;
  int32_t AllocPacket(int32_t size, uint8_t*& data) override;
  int32_t LockPacket(int32_t address, uint8_t*& data, bool forWriting) override;
  void UnlockPacket(int32_t address, uint8_t* data) override;
  bool FreePacket(int32_t address) override;
  void ReplacePacket(int32_t& address, int32_t size, const void* data) override;
  void Flush() override;
  int32_t PageSize() override { return kPageSize; }
  OrbPtr<TVirtualFileV02> OpenVirtualFile(int32_t address) override;
  OrbPtr<TOrbObject> OpenBitArray(int32_t address) override;
  void SetParam(int32_t index, int32_t value) override;
  int32_t GetParam(int32_t index) override;
  bool CanWrite() override { return FCanWrite; }

  int32_t PageCount() const { return FPageCount; }
  // Directory entry of a page: used bytes and tag.
  uint16_t PageUsed(int32_t page);
  uint16_t PageTag(int32_t page);

 protected:
  void CheckDevice() override;

 private:
  void Open();
  uint8_t* Page(int32_t index);
  uint8_t* WritablePage(int32_t index);
  uint8_t* Entry(int32_t page);
  void SetEntry(int32_t page, uint16_t used, uint16_t tag);
  void RequireWritable();
  int32_t ChoosePage(uint16_t tag, int32_t size);
  // Brings the page choice index up to date for one page.
  void NoteEntry(int32_t page);
  const std::string& Signature() const;
  void CheckSignature(const uint8_t* page);
  void SystemPage(bool save);
  void FinishFlush();
  // Offset of the slot's header in a shared page, -1 when the chain has no
  // such slot. A read-only container's pages never change, so what one walk
  // of a page's chain saw is kept in the page's slot table and the next walk
  // goes on from where it stopped; writable containers walk the chain from
  // its start on every lookup.
  int32_t FindSlot(const uint8_t* page, int32_t pageIndex, int32_t slot);

  // The headers of one page's chain seen so far.
  struct TSlotTable {
    std::vector<uint16_t> Offsets;  // by slot: header offset, or 0xFFFF when not seen
    uint16_t Resume = 0;            // offset of the first header not yet seen
    bool Complete = false;          // the chain's end was reached
  };
  // Walks on from the table's resume point until the slot or the chain's end.
  static int32_t WalkOn(TSlotTable& table, const uint8_t* page, int32_t pageIndex, int32_t slot);

  std::unique_ptr<TAbstractPageDevice> FDevice;
  bool FCountChanged = false;
  int32_t FPageCount = 0;
  bool FParamsChanged = false;
  std::array<int32_t, 256> FParams{};
  TPageChoiceIndex FChoice;  // built at the first allocation
  // By page, made at the first lookup in the page; read-only containers only.
  std::vector<std::unique_ptr<TSlotTable>> FSlots;
};

}  // namespace orb
