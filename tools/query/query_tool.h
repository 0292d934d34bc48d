// One run of zor-query: options, data folder and book, the query through
// RunQuery, the result order, and the records as text blocks or JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zor::query_cli {

// args without the program name; exeDir: the program's folder (ending in
// '/', or "" when unknown). Writes results to out and errors (one line) to
// err. Returns the exit status: 0 done, 2 bad options or data.
int RunQueryTool(const std::vector<std::string>& args, const std::string& exeDir, std::FILE* out,
                 std::FILE* err);

}  // namespace zor::query_cli
