#include "engine/storage/map_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orb {

namespace map_guard_detail {
std::atomic<uint32_t> gLosses{0};
}

namespace {

// One guarded mapping. The handler reads the slots without locks: State holds
// the slot's kind in its low two bits and a generation above them that every
// change of kind advances, so a handler that reads the same State before and
// after Begin and End has read a consistent, active range.
struct TGuardSlot {
  std::atomic<uint32_t> State{0};
  std::atomic<uintptr_t> Begin{0};
  std::atomic<uintptr_t> End{0};
  std::atomic<bool> Lost{false};
};

constexpr uint32_t kFree = 0, kBusy = 1, kActive = 2, kKindMask = 3;

// The next State of a slot: the kind given, the generation advanced.
uint32_t Advance(uint32_t state, uint32_t kind) {
  return ((state & ~kKindMask) + 4) | kind;
}

TGuardSlot gSlots[kGuardSlots];
struct sigaction gPrevious;
uintptr_t gMemoryPage = 4096;

// Hands a fault that is not ours to the handler installed before; the default
// action is restored and taken.
void PassOn(int signal, siginfo_t* info, void* context) {
  if (gPrevious.sa_flags & SA_SIGINFO) {
    if (gPrevious.sa_sigaction) {
      gPrevious.sa_sigaction(signal, info, context);
      return;
    }
  } else if (gPrevious.sa_handler == SIG_IGN) {
    // Ignored when sent by a process; a fault cannot be ignored (it would
    // recur at once), so it takes the default action.
    if (!info || info->si_code <= 0) return;
  } else if (gPrevious.sa_handler != SIG_DFL) {
    gPrevious.sa_handler(signal);
    return;
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  // Delivered when the handler returns (the signal is blocked until then);
  // a fault would also recur at the faulting instruction.
  ::raise(signal);
}

// Async-signal-safe: atomics, one mmap system call (made directly, past any
// library wrapper) and errno, which is restored.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // Only faults raised by the kernel carry an address; a signal sent by a
  // process is never ours.
  if (info && info->si_code > 0) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (TGuardSlot& slot : gSlots) {
      const uint32_t state = slot.State.load(std::memory_order_acquire);
      if ((state & kKindMask) != kActive) continue;
      const uintptr_t begin = slot.Begin.load(std::memory_order_relaxed);
      const uintptr_t end = slot.End.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.State.load(std::memory_order_relaxed) != state) continue;
      if (begin == 0 || begin >= end || address < begin || address >= end) continue;
      // Zeros from the faulting page to the end of the mapping: the file is
      // gone from there on, and every further read of it returns at once.
      const uintptr_t from = address & ~(gMemoryPage - 1);
      const long mapped = ::syscall(SYS_mmap, from, end - from, PROT_READ,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (mapped == -1) break;  // the read cannot go on
      slot.Lost.store(true, std::memory_order_relaxed);
      map_guard_detail::gLosses.fetch_add(1, std::memory_order_relaxed);
      errno = savedErrno;
      return;
    }
  }
  errno = savedErrno;
  PassOn(signal, info, context);
}

void InstallHandler() {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) gMemoryPage = static_cast<uintptr_t>(page);
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &gPrevious);
}

}  // namespace

int GuardMapping(const void* begin, size_t bytes) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandler);
  for (int i = 0; i < kGuardSlots; ++i) {
    TGuardSlot& slot = gSlots[i];
    uint32_t expected = slot.State.load(std::memory_order_relaxed);
    if ((expected & kKindMask) != kFree) continue;
    const uint32_t busy = Advance(expected, kBusy);
    if (!slot.State.compare_exchange_strong(expected, busy, std::memory_order_acq_rel)) continue;
    const auto from = reinterpret_cast<uintptr_t>(begin);
    slot.Begin.store(from, std::memory_order_relaxed);
    slot.End.store(from + bytes, std::memory_order_relaxed);
    slot.Lost.store(false, std::memory_order_relaxed);
    slot.State.store(Advance(busy, kActive), std::memory_order_release);
    return i;
  }
  return -1;
}

void UnguardMapping(int slot) {
  if (slot < 0 || slot >= kGuardSlots) return;
  TGuardSlot& s = gSlots[slot];
  // Begin and End stay as they are: a handler that read them before this
  // sees State changed and skips the slot.
  s.State.store(Advance(s.State.load(std::memory_order_relaxed), kFree), std::memory_order_release);
}

bool MappingLost(int slot) {
  return slot >= 0 && slot < kGuardSlots && gSlots[slot].Lost.load(std::memory_order_relaxed);
}

}  // namespace orb
