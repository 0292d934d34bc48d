// zor-build: compiles a JSON Lines source folder into a book or the
// reference base.
#include <cstdio>

#include "tools/build/build_tool.h"

int main(int argc, char** argv) {
  zor::build::InstallInterruptHandlers();
  return zor::build::BuildToolMain(argc, argv, stderr);
}
