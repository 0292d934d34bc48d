// A folder of files written as one step: the files go to a staging folder
// first and take their final names only when all of them were written, so a
// failed run leaves either the old folder or no folder, never a half one.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zor::dump {

// Errors of the output folder (one line, naming the path).
class EOutputError : public std::exception {
 public:
  explicit EOutputError(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class TOutputFolder {
 public:
  // A missing folder is staged beside it (missing parents are made) and renamed
  // into place; an existing folder is staged inside and its files replaced.
  explicit TOutputFolder(const std::string& path);
  // Removes the staging folder and whatever was written to it unless
  // committed.
  ~TOutputFolder();
  TOutputFolder(const TOutputFolder&) = delete;
  TOutputFolder& operator=(const TOutputFolder&) = delete;

  // Starts a new staged file (a plain name, no folders); ends the previous.
  void Begin(const std::string& name);
  void Write(const std::string& bytes);
  // Ends the current file: flushed and synced to disk.
  void End();

  // Gives every staged file its final name and removes the files named in
  // `stale` that were not written this time (only in an existing folder).
  void Commit(const std::vector<std::string>& stale);

  const std::string& Path() const { return FPath; }

 private:
  void Fail(const std::string& what, const std::string& path) const;
  void CloseCurrent(bool sync);

  std::string FPath;
  std::string FStaging;
  bool FExisted = false;
  bool FCommitted = false;
  std::vector<std::string> FNames;
  std::FILE* FFile = nullptr;
  std::string FFileName;
};

}  // namespace zor::dump
