/*
 * Keeps one context pointer per thread, null until that thread sets it.
 */
#include "directory/current.h"

namespace zor {

namespace {
thread_local TvntContext* gCurrent = nullptr;
}  // namespace

TvntContext* CurrentContext() {
  return gCurrent;
}

void SetCurrentContext(TvntContext* context) {
  gCurrent = context;
}

}  // namespace zor
