/*
 * Forwards messages on the caller's thread to one function pointer shared by the whole process.
 */
#include "directory/debug_log.h"

namespace zor {

namespace {
TDebugSink gSink = nullptr;
}  // namespace

TDebugSink SetDebugSink(TDebugSink sink) {
  TDebugSink previous = gSink;
  gSink = sink;
  return previous;
}

void DebugMessage(const std::string& message) {
  if (gSink) gSink(message);
}

}  // namespace zor
