// A test hook for write faults in the file layer. Every write-class operation
// on a file (a write, growing or cutting a file, a sync, a rename or removal
// that commits files) first asks Fails(); while the hook is armed it counts
// the operations, makes the chosen one fail with a given error (ENOSPC stands
// for a full disk) or runs an action before it (a test child kills itself
// there). Unarmed, Fails() costs one load and one well-predicted branch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace orb {

enum class TFileOp : uint8_t {
  kWrite,   // write or pwrite
  kResize,  // ftruncate, posix_fallocate (a mapped file's growth)
  kSync,    // fsync of a file or a folder
  kRename,  // a rename that puts a file in place
  kRemove,  // a removal that is part of a commit
};

const char* FileOpName(TFileOp op);

namespace detail {
inline std::atomic<bool> gFaultArmed{false};
}  // namespace detail

class FaultInjection {
 public:
  // Arms the hook: operations are counted from 1, and the n-th fails with
  // `error` (n <= 0: none fails, they are only counted). Resets the counts.
  static void FailWriteAt(int64_t n, int error);
  // Arms the hook to call action before the n-th operation; the operation
  // goes on when the action returns.
  static void CallAt(int64_t n, std::function<void(TFileOp)> action);
  // Disarms the hook; the counts stay readable.
  static void Off();

  // Operations seen since the hook was armed, and faults injected (0 or 1).
  static int64_t Operations();
  static int64_t Injected();
  // The kinds of the operations seen, in order.
  static std::vector<TFileOp> Trace();

  // For the file layer: true when this operation must fail, with errno set
  // to the error. Call it once per operation, right before it.
  static bool Fails(TFileOp op) {
    if (__builtin_expect(!detail::gFaultArmed.load(std::memory_order_relaxed), 1)) return false;
    return Hit(op);
  }

 private:
  static bool Hit(TFileOp op);
};

// Disarms the hook when a test scope ends.
struct TFaultInjectionOff {
  TFaultInjectionOff() = default;
  TFaultInjectionOff(const TFaultInjectionOff&) = delete;
  TFaultInjectionOff& operator=(const TFaultInjectionOff&) = delete;
  ~TFaultInjectionOff() { FaultInjection::Off(); }
};

}  // namespace orb
