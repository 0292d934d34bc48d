// Read-only file mappings guarded against vanishing media. A read through a
// mapping past the end of a file that was cut short, or of a file whose
// medium failed, raises SIGBUS. For a fault inside a guarded mapping the
// process-wide handler maps zero pages over the rest of that mapping, marks
// it lost and lets the read go on; the owner then raises the engine's read
// error at its next check. Faults anywhere else go to the handler that was
// installed before (by default they end the process as before).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orb {

// Number of mappings that can be guarded at once.
constexpr int kGuardSlots = 1024;

// Guards the mapping [begin, begin + bytes); installs the handler on first
// use. Returns the guard slot, or -1 when every slot is taken (the mapping
// then stays unguarded).
int GuardMapping(const void* begin, size_t bytes);
// Ends the guard of a slot; call before unmapping. -1 is ignored.
void UnguardMapping(int slot);
// Whether a fault hit the mapping of a slot since it was guarded.
bool MappingLost(int slot);

namespace map_guard_detail {
extern std::atomic<uint32_t> gLosses;
}

// Whether any guarded mapping was ever lost: a single load, so that checks on
// the read path cost nothing while all media are intact.
inline bool AnyMappingLost() {
  return map_guard_detail::gLosses.load(std::memory_order_relaxed) != 0;
}

}  // namespace orb
