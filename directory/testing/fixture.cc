/*
 * Builds the storage environment around each directory test and dismantles it afterwards.
 */
#include "directory/testing/fixture.h"

#include "engine/storage/temp_storage.h"

namespace zor::fixture {

void DirectoryTest::SetUp() {
  TempDirTest::SetUp();
  RegisterDirectoryClasses();
  orb::OpenTempContainer("");
}

void DirectoryTest::TearDown() {
  // Reverses SetUp: the container closes before the base fixture's teardown.
  orb::CloseTempContainer();
  TempDirTest::TearDown();
}

}  // namespace zor::fixture
