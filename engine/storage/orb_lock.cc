#include "engine/storage/orb_lock.h"

#include <mutex>

namespace orb {

namespace {
// A plain mutex and each thread's own nesting depth: only a thread's
// outermost lock and unlock touch the mutex, nested ones (the read path takes
// the lock at every level) cost an increment.
constinit std::mutex gEngineMutex;
constinit thread_local int tDepth = 0;
}  // namespace

void OrbLock() {
  if (tDepth == 0) gEngineMutex.lock();
  ++tDepth;
}
void OrbUnlock() {
  if (--tDepth == 0) gEngineMutex.unlock();
}

}  // namespace orb
