/*
 * Tests the object life cycle, class registry, pooled allocator, error type and engine lock
 * against a real packet container on an in-memory page device. The probe classes store one int32
 * in a 4-byte packet and count their loads and frees, so a test can follow an object from creation
 * through Commit and Erase to destruction. The registry, the instance counts and the probe
 * counters outlive each fixture; tests therefore compare with values read at their start.
 */
#include "engine/storage/orb_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "engine/storage/orb_error.h"
#include "engine/storage/orb_lock.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

using ::orb::test_util::ErrorOf;

// A persistent class that stores one int32 in a 4-byte header packet.
class TProbe : public TOrbObject {
  ORB_CLASS_DECL(TProbe);

 public:
  using TOrbObject::TOrbObject;
  void LoadFrom(int32_t address) override {
    ++loads;
    ReadHeader(address, 4, &value);
  }
  void SaveTo(int32_t& address) override { FContainer->ReplacePacket(address, 4, &value); }
  // Resetting FAddress matters: a Commit after Erase would otherwise pass ReplacePacket the
  // address of a freed packet, whose slot may by then belong to another one.
  void EraseData(int32_t address) override {
    if (address) FContainer->FreePacket(address);
    FAddress = 0;
  }
  void FreeData() override { ++freed; }
  void Set(int32_t v) {
    value = v;
    FModified = true;
  }
  int32_t value = 0;
  // Shared by the classes derived from TProbe, so their instances move these counters too.
  static inline int loads = 0;
  static inline int freed = 0;
};
ORB_CLASS_DEFINE(TProbe, TOrbObject, 201)

class TProbeChild : public TProbe {
  ORB_CLASS_DECL(TProbeChild);

 public:
  using TProbe::TProbe;
};
ORB_CLASS_DEFINE(TProbeChild, TProbe, 202)

// Another class claiming TProbe's id.
class TIntruder : public TProbe {
  ORB_CLASS_DECL(TIntruder);

 public:
  using TProbe::TProbe;
};
ORB_CLASS_DEFINE(TIntruder, TProbe, 201)

// A class without an id of its own.
class TNoId : public TProbe {
  ORB_CLASS_DECL(TNoId);

 public:
  using TProbe::TProbe;
};
ORB_CLASS_DEFINE(TNoId, TProbe, -1)

// A class whose LoadFrom fails.
class TBroken : public TProbe {
  ORB_CLASS_DECL(TBroken);

 public:
  using TProbe::TProbe;
  void LoadFrom(int32_t) override { OrbError("broken"); }
};
ORB_CLASS_DEFINE(TBroken, TProbe, 203)

class OrbObjectTest : public ::testing::Test {
 protected:
  // The container enters itself in the list under id 6, and the list's destructor deletes it.
  // Objects local to a test are gone by then, as the fixture outlives the test body.
  OrbObjectTest()
      : list("probe"),
        container(new TPacketContainerV01(6, std::make_unique<TMemoryPageDevice>(), &list)) {}
  TContainerList list;
  TPacketContainerV01* container;  // owned by the list
};

// The count of before + 1 holds only if no earlier test in the process registered TProbe, because
// the registry has no removal.
TEST_F(OrbObjectTest, RegistryAcceptsTheSameClassTwiceAndRefusesAnotherWithItsId) {
  int before = RegisteredClassCount();
  RegisterOrbClass(TProbe::Class());
  RegisterOrbClass(TProbe::Class());
  EXPECT_EQ(RegisteredClassCount(), before + 1);
  EXPECT_EQ(ErrorOf([] { RegisterOrbClass(TIntruder::Class()); }),
            "orbClassID 201 allready assigned to TProbe");
  EXPECT_EQ(RegisteredClass(201), &TProbe::Class());
  EXPECT_EQ(ErrorOf([] { RegisterOrbClass(TNoId::Class()); }),
            "orbClassID is not implemented for TNoId");
}

TEST_F(OrbObjectTest, ClassIdsAndInheritance) {
  auto noId = OrbNew<TNoId>(1, 0, container);
  EXPECT_EQ(ErrorOf([&] { noId->orbClassID(); }), "orbClassID is not implemented for TNoId");
  EXPECT_EQ(ErrorOf([&] { NotImplemented(noId.get()); }),
            "This function is not implimented in TNoId");
  EXPECT_TRUE(TProbeChild::Class().InheritsFrom(&TProbe::Class()));
  EXPECT_TRUE(TProbeChild::Class().InheritsFrom(&TOrbObject::Class()));
  EXPECT_FALSE(TProbe::Class().InheritsFrom(&TProbeChild::Class()));
}

// Follows a reference through a full round trip: the object is saved, named by 8 bytes, and built
// a second time from them while the first one still lives.
TEST_F(OrbObjectTest, ObjectRefLayoutAndRecreationByRef) {
  RegisterOrbClass(TProbe::Class());
  auto probe = OrbNew<TProbe>(3, 0, container);
  probe->Set(0x12345678);
  TOrbObjectRef ref = probe->ObjectRef();  // commits first
  uint8_t bytes[8];
  std::memcpy(bytes, &ref, 8);
  EXPECT_NE(ref.address, 0);
  EXPECT_EQ(std::memcmp(bytes, &ref.address, 4), 0);
  // Class 201, object 3, container 6 in bytes 4-7.
  EXPECT_EQ(bytes[4], 201);
  EXPECT_EQ(bytes[5], 3);
  EXPECT_EQ(bytes[6], 6);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_FALSE(probe->Modified());

  OrbPtr<TOrbObject> again = CreateByRef(ref, &list);
  ASSERT_EQ(&again->GetClass(), &TProbe::Class());
  EXPECT_EQ(again->Id(), 3);
  EXPECT_EQ(again->Container(), container);
  EXPECT_EQ(static_cast<TProbe*>(again.get())->value, 0x12345678);

  TOrbObjectRef unknown = ref;
  // The class is looked up before the container, so this error names the class id even though
  // container 6 is open.
  unknown.classId = 250;
  EXPECT_EQ(ErrorOf([&] { CreateByRef(unknown, &list); }), "Unregistered class id 250 of object 3");
  TOrbObjectRef elsewhere = ref;
  elsewhere.containerId = 9;
  EXPECT_NE(ErrorOf([&] { CreateByRef(elsewhere, &list); }), "");
}

// Two objects must raise the live count by two and load once each, and leaving the scope must
// bring the count back through Free.
TEST_F(OrbObjectTest, LifetimeCountsInstancesLoadsOnceAndFreesWithoutSaving) {
  int loads = TProbe::loads, freed = TProbe::freed;
  int live = LiveInstances(201);
  {
    auto a = OrbNew<TProbe>(1, 0, container);
    auto b = OrbNew<TProbe>(2, 0, container);
    EXPECT_EQ(LiveInstances(201), live + 2);
    EXPECT_EQ(TProbe::loads, loads + 2);
    a->Set(7);  // destroyed without Commit: nothing is written
  }
  EXPECT_EQ(LiveInstances(201), live);
  EXPECT_EQ(TProbe::freed, freed + 2);
  // Page 2 is where the first packet would go, after directory page 0 and system page 1; its free
  // tag shows that the value 7 was never stored.
  EXPECT_EQ(container->PageTag(2), kTagFree);

  // A failing load destroys the half-made object again.
  int brokenLive = LiveInstances(203);
  // AfterConstruction has already counted the object when LoadFrom raises, so an unchanged live
  // count proves that Free ran.
  EXPECT_EQ(ErrorOf([&] { OrbNew<TBroken>(1, 0, container); }), "broken");
  EXPECT_EQ(LiveInstances(203), brokenLive);
}

TEST_F(OrbObjectTest, CommitSavesOnlyWhenModifiedAndEraseFreesPackets) {
  auto probe = OrbNew<TProbe>(1, 0, container);
  EXPECT_EQ(probe->Commit(), 0);  // nothing to save
  probe->Set(5);
  int32_t address = probe->Commit();
  // The first packet takes slot 1 of page 2, and an address is page * 2048 + slot, here 4097.
  EXPECT_EQ(address, 2 * 2048 + 1);
  EXPECT_EQ(probe->Commit(), address);
  probe->Erase();
  EXPECT_TRUE(probe->Modified());
  EXPECT_EQ(container->PageTag(2), kTagFree);

  auto temp = OrbNew<TProbe>(1, 0, container);
  temp->Set(9);
  temp->Commit();
  int live = LiveInstances(201);
  // Ownership must be released from the pointer, as EraseAndFree destroys the object itself.
  EraseAndFree(temp.release());
  EXPECT_EQ(LiveInstances(201), live - 1);
  EXPECT_EQ(container->PageTag(2), kTagFree);
  EraseAndFree(nullptr);
}

TEST_F(OrbObjectTest, ReadHeaderChecksTheStoredLength) {
  // Besides having the wrong length for a 4-byte header, this packet brings page 2 into being;
  // without it the read of the missing slot 9 below would raise a page index error.
  int32_t wrong = container->NewPacket(6, "abcdef");
  auto probe = OrbNew<TProbe>(1, 0, container);
  EXPECT_EQ(ErrorOf([&] { probe->LoadFrom(wrong); }), "Incorrect start packet...");
  // A missing packet reads as zeros.
  int32_t missing = 2 * 2048 + 9;
  probe->value = 1;
  probe->LoadFrom(missing);
  EXPECT_EQ(probe->value, 0);
}

// The link lasts for the whole process, so this test can pass once per run and must come before
// any other use of TProbeChild instances.
TEST_F(OrbObjectTest, PooledAllocatorReusesSlotsAndRefusesASecondLink) {
  EXPECT_EQ(LinkMemoryManager(TProbeChild::Class(), 3), 202);
  EXPECT_EQ(ErrorOf([] { LinkMemoryManager(TProbeChild::Class(), 3); }),
            "Memory manager allready linked to TProbeChild");
  std::set<void*> first;
  {
    std::vector<OrbPtr<TProbeChild>> objects;
    // Seven objects at 3 slots per block take three blocks, which leaves two of the nine slots
    // unused.
    for (int i = 0; i < 7; ++i) objects.push_back(OrbNew<TProbeChild>(1, 0, container));
    for (auto& o : objects) first.insert(o.get());
    EXPECT_EQ(first.size(), 7u);
  }
  // Freed slots come back before new blocks are taken.
  std::vector<OrbPtr<TProbeChild>> again;
  // The free list is last in, first out: the seven released slots lie in front of the two unused
  // ones, so seven new objects get exactly the old addresses.
  for (int i = 0; i < 7; ++i) {
    again.push_back(OrbNew<TProbeChild>(1, 0, container));
    EXPECT_TRUE(first.count(again.back().get())) << i;
  }
}

TEST(OrbErrorTest, FormatsMessagesIntoTheOneEngineType) {
  try {
    OrbErrorFmt("Page index out of range: %d", 42);
    FAIL();
  } catch (const std::runtime_error& e) {  // callers may catch the general type
    EXPECT_STREQ(e.what(), "Page index out of range: 42");
    EXPECT_NE(dynamic_cast<const EOrbError*>(&e), nullptr);
  }
  // A message of 1001 characters must arrive whole, without being cut to some buffer size.
  std::string longText(1000, 'x');
  EXPECT_EQ(ErrorOf([&] { OrbErrorFmt("%s!", longText.c_str()); }), longText + "!");
}

// The flag can change only after the second thread gets the mutex, which this thread holds until
// its nesting depth falls from 2 to 0.
TEST(OrbLockTest, IsReentrantAndKeepsOtherThreadsOutUntilTheOutermostUnlock) {
  std::atomic<int> entered{0};
  OrbLock();
  OrbLock();  // the same thread may nest
  std::thread other([&] {
    OrbGuard guard;
    OrbGuard nested;
    entered = 1;
  });
  // Gives the other thread time to start and block on the mutex before the flag is looked at.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(entered.load(), 0);
  OrbUnlock();  // the inner unlock keeps the lock
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(entered.load(), 0);
  OrbUnlock();
  other.join();
  EXPECT_EQ(entered.load(), 1);
  // The other thread left no lock behind.
  OrbGuard again;
}

}  // namespace
}  // namespace orb
