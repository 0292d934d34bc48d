// Comment writes for the kill tests: "kill_comment_child FILE FIRST COUNT N"
// opens the comment file FILE and saves the comments "comment ID" of the firm
// IDs FIRST, FIRST + 1, ... (COUNT of them) one by one through the comment
// store, killing itself with SIGKILL right before its N-th write-class file
// operation (N = 0: never).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/comments.h"
#include "directory/orb_base.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/temp_storage.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const long first = std::atol(argv[2]), count = std::atol(argv[3]), killAt = std::atol(argv[4]);
  zor::RegisterDirectoryClasses();
  orb::OpenTempContainer("");
  int status = 0;
  try {
    zor::app::TCommentStore store;
    store.SetCommentFileName(argv[1]);
    if (!store.OpenCommentFile(false) || store.CommentState() != zor::app::TCommentStore::csOpen)
      throw std::runtime_error("the comment file does not open for writing");
    if (killAt > 0) orb::FaultInjection::CallAt(killAt, [](orb::TFileOp) { ::raise(SIGKILL); });
    for (long id = first; id < first + count; ++id)
      store.SaveComment(static_cast<int32_t>(id), "comment " + std::to_string(id));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kill_comment_child: %s\n", e.what());
    status = 1;
  }
  orb::CloseTempContainer();
  return status;
}
