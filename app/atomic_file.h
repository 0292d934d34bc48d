// Replacing a file in one step: the new contents go to a temporary file in
// the same folder, are flushed to disk and then renamed over the target, so a
// crash or a failed write never leaves a partial file under the target's name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zor::app {

class TAtomicFile {
 public:
  // Creates the temporary file beside target (a symbolic link is followed, so
  // that the file it points to is replaced). An existing target's permission
  // bits are copied; an existing target that is not a regular file (a pipe, a
  // device, a folder) is refused. Throws std::system_error.
  explicit TAtomicFile(const std::string& target);
  // Removes the temporary file unless Commit succeeded.
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // The file that is replaced (the target with links followed).
  const std::string& Target() const { return FTarget; }
  const std::string& TempPath() const { return FTempPath; }

  // Buffered; throws std::system_error.
  void Write(std::string_view data);
  // Writes the rest, syncs and closes the temporary file and renames it over
  // the target. Throws std::system_error (the target is then unchanged).
  void Commit();

  // Test hook: called in Commit after the temporary file is complete and
  // synced, before the rename. A throwing hook stands for a crash there.
  using TBeforeReplaceHook = std::function<void(const std::string& tempPath)>;
  static void SetBeforeReplaceHook(TBeforeReplaceHook hook);

 private:
  void Flush();

  std::string FTarget;
  std::string FTempPath;
  int FFd = -1;
  std::string FBuffer;
  bool FCommitted = false;
};

}  // namespace zor::app
