// Test helpers of zor-query: a TQueryRec as one comparable line, and a run
// of the executable as a child process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "directory/query.h"
#include "platform/cp1251.h"

namespace zor::query_cli::testing {

inline std::string Describe(const TQueryRec& q) {
  std::ostringstream s;
  s << "Kind=" << int{q.Kind} << " FirmID=" << q.FirmID << " RubricFilter=" << q.RubricFilter
    << " RubricID=" << q.RubricID << " Name=" << Cp1251ToUtf8(q.Name.Text) << "|" << q.Name.IDs
    << " Rubric=" << Cp1251ToUtf8(q.Rubric.Text) << "|" << q.Rubric.IDs
    << " NameInRubrics=" << int{q.NameInRubrics} << " DicTypeIDs=" << q.DicTypeIDs
    << " DicIDs=" << q.DicIDs << " RegionID=" << int{q.RegionID} << " StreetID=" << q.StreetID
    << " Street=" << Cp1251ToUtf8(q.Street.Text) << "|" << q.Street.IDs
    << " House=" << Cp1251ToUtf8(q.House) << " Phone=" << Cp1251ToUtf8(q.Phone)
    << " PhoneCode=" << Cp1251ToUtf8(q.PhoneCode) << " PostCode=" << Cp1251ToUtf8(q.PostCode)
    << " Mail=" << int{q.NeedMail} << " Web=" << int{q.NeedWeb} << " Fax=" << int{q.NeedFax}
    << " MapID=" << int{q.MapID} << " MapUnit=" << int{q.MapUnit} << " Center=" << q.CenterX << ","
    << q.CenterY << " Radius=" << q.Radius;
  return s.str();
}

// The query record the tool starts from: firms, name words also in rubrics.
inline TQueryRec DefaultQuery() {
  TQueryRec q;
  q.Kind = qkFirms;
  q.NameInRubrics = 1;
  return q;
}

struct TChildRun {
  int Status = -1;  // exit status, -1 when it did not exit normally
  std::string Out, Err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `exe` with args in folder cwd (when not empty); stdout and stderr
// through files in tmp.
inline TChildRun RunChild(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& tmp) {
  const std::string outPath = tmp + "/child.out";
  const std::string errPath = tmp + "/child.err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  TChildRun run;
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  run.Out = ReadFile(outPath);
  run.Err = ReadFile(errPath);
  return run;
}

}  // namespace zor::query_cli::testing
