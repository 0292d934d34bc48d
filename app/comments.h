// Firm comments: the per-user comment file (ini format, section "Company",
// key = firm ID, value = comment), its settings in the settings store, the set
// of commented firms of the current book, and the command that edits one
// firm's comment.
//
// File names here are native paths (UTF-8 bytes); comment texts are code page
// 1251 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/storage/orb_object.h"
#include "engine/tables/bit_array.h"
#include "ui/list/firm_row.h"

class QWidget;

namespace zor::app {

class TIniFile;

// The settings store key and value names of the comment settings.
inline constexpr const char* kRegistryKey = "\\Software\\Vantor\\ZOR";
inline constexpr const char* kCommentFileValue = "CommentFile";
inline constexpr const char* kUpdateForQueryValue = "UpdateForQueryByComment";
// The one section of the comment file.
inline constexpr const char* kCommentSection = "Company";

// The default path of the comment file for the setting "commentfile" (any
// other name gives ""): the home folder + "/zordata/!.rmk". The home folder is
// $HOME; when HOME is not defined, the account's home folder, else "/". An
// empty HOME gives the relative path "zordata/!.rmk". A home path ending in a
// double quote keeps that quote at the very end.
std::string DefaultCommentFile(std::string_view name = "commentfile");

// The comment as it is stored: trimmed of spaces and control characters;
// control characters inside become spaces; each pair of consecutive spaces is
// deleted (so an even run of spaces vanishes and an odd run leaves one); then
// trimmed again. Code page 1251 in and out.
std::string NormalizeComment(std::string_view text);

// The comment file, its state and the commented firms of the current book;
// the firm rows read the comments through TFirmComments.
class TCommentStore : public TFirmComments {
 public:
  enum : int { csClosed = 0, csReadOnly = 1, csOpen = 2 };

  TCommentStore();
  ~TCommentStore() override;
  TCommentStore(const TCommentStore&) = delete;
  TCommentStore& operator=(const TCommentStore&) = delete;

  // Reads "CommentFile" (empty: the default file) and "UpdateForQueryByComment"
  // (exactly "1" is on) from the settings store, then opens the comment file
  // (a failure only leaves the state at csClosed).
  void LoadCommentSettings();
  // Opens CommentFileName() when its folder exists or can be created (one
  // level); a missing file is created by the first write. On success the
  // commented firms are reloaded. False leaves the state at csClosed and no
  // firm commented (the previous file object is kept until a later success
  // replaces it). A file this user cannot write, or one in a folder where no
  // new file can be made (each write replaces the file), opens as csReadOnly.
  bool OpenCommentFile(bool reopen);
  // Empties CommentedFirms and, when the file is open, adds every firm record
  // of CurrentContext() whose ID has a key in section "Company". Keys that are
  // not canonical positive decimal numbers are ignored.
  void ReloadCommentedFirms();
  // For a search restricted to commented firms with UpdateForQueryByComment
  // on: re-reads the file (errors ignored) and reloads the commented firms.
  void RefreshForQuery();

  // The stored comment of a firm ID; "" when none or the file is not open.
  std::string CommentOf(int32_t firmId) const override;
  // Whether record nRec of the current book's firm table has a comment.
  bool IsCommented(int32_t nRec) const override;
  // Writes text (already normalised) as the firm's comment, or deletes the key
  // when text is empty, and adds or removes every firm record of the current
  // book with this ID in CommentedFirms. Other comments in the file are never
  // lost: the file is re-read, changed and replaced atomically. Throws
  // std::exception with a message on any failure (nothing is changed then).
  void SaveComment(int32_t firmId, const std::string& text);

  const std::string& CommentFileName() const { return FCommentFileName; }
  void SetCommentFileName(std::string fileName) { FCommentFileName = std::move(fileName); }
  int CommentState() const { return FCommentState; }
  bool UpdateForQueryByComment() const { return FUpdateForQueryByComment; }
  void SetUpdateForQueryByComment(bool on) { FUpdateForQueryByComment = on; }
  // The set of record numbers (never null; a temporary bit array).
  orb::TAbstractBitArray& CommentedFirms() const { return *FCommentedFirms; }
  // The open file object; null before the first successful opening.
  TIniFile* CommentIni() const { return FCommentIni.get(); }

 private:
  void AddFirmRecords(int32_t firmId, bool add);

  std::string FCommentFileName;
  int FCommentState = csClosed;
  bool FUpdateForQueryByComment = false;
  std::unique_ptr<TIniFile> FCommentIni;
  // Firm ID -> comment, from the canonical keys of section "Company".
  std::unordered_map<int32_t, std::string> FComments;
  orb::OrbPtr<orb::TBitArrayV01> FCommentedFirms;
};

// The "Comment" command on one firm: the error message when the file is not
// open or read-only, else the comment window. True when a comment was saved or
// deleted.
bool EditFirmComment(QWidget* parent, TCommentStore& store, int32_t firmId);

}  // namespace zor::app
