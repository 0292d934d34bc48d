// The directory's debug messages (warnings that do not stop an operation).
// Nothing is written unless a sink is installed; tests install one.
#pragma once

#include <string>

namespace zor {

using TDebugSink = void (*)(const std::string& message);

// Installs the sink (null: messages are dropped); returns the previous one.
TDebugSink SetDebugSink(TDebugSink sink);
void DebugMessage(const std::string& message);

}  // namespace zor
