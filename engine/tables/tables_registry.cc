/*
 * Registers the storage, table, bit-array and index classes once per process, under OrbGuard, then
 * links the bit arrays' allocator and the table setup.
 */
#include "engine/tables/tables_registry.h"

#include "engine/storage/context.h"
#include "engine/storage/orb_object.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/bit_index.h"
#include "engine/tables/bit_storage.h"
#include "engine/tables/memo.h"
#include "engine/tables/sorted_index.h"
#include "engine/tables/table.h"
#include "engine/tables/word_index.h"

namespace orb {

namespace {
constexpr int32_t kBitArraySlotsPerBlock = 1000;
}

void RegisterTableClasses() {
  OrbGuard guard;
  static bool done = false;
  if (done) return;
  RegisterStorageClasses();
  for (const TOrbClass* cls :
       {&TAbstractBaseV01::Class(), &TMemoHndlV01::Class(), &TBitIndexV01::Class(),
        &TBitIndCtV01::Class(), &TOrbIndexV01::Class(), &TIntCasheV01::Class(),
        &TUsualIndV01::Class(), &TUsualCntV01::Class(), &TBitStorageLinear::Class(),
        &TBitStorageHashe::Class(), &TBitArrayV01::Class()}) {
    // Classes already registered under their id are skipped. Since done is set last, a call that
    // throws midway can be repeated without registering these classes twice.
    if (RegisteredClass(cls->id) != cls) RegisterOrbClass(*cls);
  }
  LinkMemoryManager(TBitArrayV01::Class(), kBitArraySlotsPerBlock);
  SetTableSetup(&SetupTable);
  done = true;
}

}  // namespace orb
