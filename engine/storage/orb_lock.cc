#include "engine/storage/orb_lock.h"

#include <mutex>

namespace orb {

namespace {
std::recursive_mutex& EngineMutex() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

void OrbLock() {
  EngineMutex().lock();
}
void OrbUnlock() {
  EngineMutex().unlock();
}

}  // namespace orb
