/*
 * Counts file operations while the hook is armed and, at the chosen one, either reports a failure
 * through errno or runs an action. Arming resets one shared state under its lock; Hit then
 * advances the count for each operation that passes the flag check in Fails.
 */
#include "engine/storage/fault_injection.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace orb {

namespace {

struct TFaultState {
  std::mutex Lock;
  int64_t Target = 0;
  int Error = 0;
  std::function<void(TFileOp)> Action;
  int64_t Operations = 0;
  int64_t Injected = 0;
  std::vector<TFileOp> Trace;
};

TFaultState& State() {
  static TFaultState state;
  return state;
}

void Arm(int64_t n, int error, std::function<void(TFileOp)> action) {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Target = n;
  state.Error = error;
  state.Action = std::move(action);
  state.Operations = 0;
  state.Injected = 0;
  state.Trace.clear();
  // Set last, once the state is ready. Relaxed order is enough because Hit takes the same lock
  // before it reads the state.
  detail::gFaultArmed.store(true, std::memory_order_relaxed);
}

}  // namespace

const char* FileOpName(TFileOp op) {
  switch (op) {
    case TFileOp::kWrite:
      return "write";
    case TFileOp::kResize:
      return "resize";
    case TFileOp::kSync:
      return "sync";
    case TFileOp::kRename:
      return "rename";
    case TFileOp::kRemove:
      return "remove";
  }
  return "?";
}

void FaultInjection::FailWriteAt(int64_t n, int error) {
  Arm(n, error, nullptr);
}

void FaultInjection::CallAt(int64_t n, std::function<void(TFileOp)> action) {
  Arm(n, 0, std::move(action));
}

void FaultInjection::Off() {
  detail::gFaultArmed.store(false, std::memory_order_relaxed);
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // Drops the action and whatever it captured, but leaves the counts and the trace for reading.
  state.Action = nullptr;
}

int64_t FaultInjection::Operations() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Operations;
}

int64_t FaultInjection::Injected() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Injected;
}

std::vector<TFileOp> FaultInjection::Trace() {
  TFaultState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Trace;
}

bool FaultInjection::Hit(TFileOp op) {
  TFaultState& state = State();
  std::function<void(TFileOp)> action;
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    // Counting starts at 1, so a target of 0 or less never matches. With target 2, the first and
    // third operations pass and the second is hit.
    const int64_t n = ++state.Operations;
    state.Trace.push_back(op);
    if (n != state.Target) return false;
    if (state.Action) {
      // Copied so it can run after the lock is released. File operations it makes get higher
      // numbers and do not trigger it again.
      action = state.Action;
    } else {
      ++state.Injected;
      error = state.Error;
    }
  }
  // The action runs unlocked: it may itself write files.
  if (action) {
    action(op);
    return false;
  }
  // Set after the lock is released, right before returning, so nothing here can overwrite it.
  errno = error;
  return true;
}

}  // namespace orb
