// The process-wide, re-entrant engine lock.
#pragma once

namespace orb {

void OrbLock();
void OrbUnlock();

// Holds the engine lock for its scope.
class OrbGuard {
 public:
  OrbGuard() { OrbLock(); }
  ~OrbGuard() { OrbUnlock(); }
  OrbGuard(const OrbGuard&) = delete;
  OrbGuard& operator=(const OrbGuard&) = delete;
};

}  // namespace orb
