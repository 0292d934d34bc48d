// zor-query: searches a book from the command line (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/query/data_folder.h"
#include "tools/query/query_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zor::query_cli::RunQueryTool(args, zor::query_cli::ExecutableDir(), stdout, stderr);
}
