/*
 * Keeps users' comments on firms in an ini file, with one key per firm ID, and holds a copy in
 * memory plus a bit set of the commented records. Opening the file decides the state (closed,
 * read-only or open) and then fills map and set together from the ini data; RefreshForQuery reads
 * the file again first. The set is worked out from the current book, so without a book it stays
 * empty even when comments were loaded. EditFirmComment checks the state before it shows the form,
 * and the form saves through the store.
 */
#include "app/comments.h"

#include <pwd.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "app/frm_cmt.h"
#include "app/ini_file.h"
#include "app/services.h"
#include "directory/book_context.h"
#include "directory/current.h"
#include "engine/tables/temp_bits.h"
#include "platform/cp1251.h"
#include "platform/settings.h"

namespace zor::app {

namespace {

// The home folder: $HOME when set (also when empty), else the account's entry
// in the password database, else the root folder.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME")) return home;
  // The strings of the entry lie in this buffer, so pw_dir is valid only while it lives; returning
  // a std::string copies the path out in time.
  std::vector<char> buffer(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}

// A key written by this program: a positive decimal number without sign or
// leading zeros that fits 32 bits; 0 otherwise.
int32_t CanonicalId(std::string_view key) {
  // Ten digits at most keep the sum far inside 64 bits, so the range test at the end is reliable:
  // "2147483647" is accepted and "2147483648" gives 0. "0500" is refused because SaveComment would
  // write and delete that firm under "500".
  if (key.empty() || key.size() > 10 || key.front() == '0') return 0;
  int64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

bool IsSpaceOrControl(char c) {
  // Without the cast, Cyrillic letters in code page 1251 would be negative where char is signed
  // and would count as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimSpaceAndControl(std::string_view s) {
  while (!s.empty() && IsSpaceOrControl(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrControl(s.back())) s.remove_suffix(1);
  return s;
}

std::string ReadSetting(const char* name) {
  std::string value;
  RegistryString(kRegistryKey, name, "", value, rkCurrentUser, rmRead);
  return value;
}

}  // namespace

std::string DefaultCommentFile(std::string_view name) {
  if (name != "commentfile") return {};
  std::string path = HomeFolder();
  bool quoted = false;
  if (!path.empty()) {
    // A closing quote has to stay last: "/home/ann" in quotes becomes "/home/ann/zordata/!.rmk" in
    // quotes. A path that is nothing but a quote is not shortened, so back() below still has a
    // character to read.
    if (path.back() == '"') {
      quoted = true;
      if (path.size() > 1) path.pop_back();
    }
    if (path.back() != '/') path += '/';
  }
  path += "zordata/!.rmk";
  if (quoted) path += '"';
  return path;
}

// Trims the text and reduces each inner run of blanks by its parity: an odd run leaves one space,
// an even run none. So "a   b" gives "a b" and "a  b" gives "ab". The result has only single
// spaces inside, so normalising it again changes nothing.
std::string NormalizeComment(std::string_view text) {
  const std::string_view trimmed = TrimSpaceAndControl(text);
  std::string result;
  result.reserve(trimmed.size());
  size_t run = 0;  // spaces seen in the current run
  const auto endRun = [&] {
    if (run % 2 == 1) result += ' ';
    run = 0;
  };
  for (const char c : trimmed) {
    if (IsSpaceOrControl(c)) {
      ++run;
    } else {
      endRun();
      result += c;
    }
  }
  endRun();
  return std::string(TrimSpaceAndControl(result));
}

TCommentStore::TCommentStore() : FCommentedFirms(orb::NewTempBitArray()) {}

// The bit array came from the engine's temporary objects and goes back the same way, not through
// delete.
TCommentStore::~TCommentStore() {
  orb::FreeTempObject(FCommentedFirms);
}

void TCommentStore::LoadCommentSettings() {
  // Settings are stored in code page 1251, while the file name is kept in UTF-8.
  FCommentFileName = Cp1251ToUtf8(ReadSetting(kCommentFileValue));
  if (FCommentFileName.empty()) FCommentFileName = DefaultCommentFile();
  FUpdateForQueryByComment = ReadSetting(kUpdateForQueryValue) == "1";
  (void)OpenCommentFile(false);
}

bool TCommentStore::OpenCommentFile(bool /*reopen*/) {
  namespace fs = std::filesystem;
  // Closed until proven otherwise, so every early exit leaves this state. FCommentIni may then
  // still hold the previous file; the closed state keeps its comments from being loaded or saved.
  FCommentState = csClosed;
  // Without a file no firm shows a comment.
  const auto fail = [this] {
    ReloadCommentedFirms();
    return false;
  };
  if (FCommentFileName.empty()) return fail();
  const fs::path file(FCommentFileName);
  const fs::path folder = file.parent_path();
  std::error_code error;
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    // One level only: a missing parent of the folder is not created.
    if (!fs::create_directory(folder, error) || error) return fail();
  }
  try {
    // Built aside first, so the former object is replaced only when the new one could be made.
    auto ini = std::make_unique<TIniFile>(FCommentFileName);
    FCommentIni = std::move(ini);
  } catch (const std::exception&) {
    return fail();
  }
  // Each write replaces the file by a new one made in its folder: a file this
  // user cannot write, or a folder where no file can be made, is read-only.
  std::string target = FCommentFileName;
  // A link is followed because the new file is made in the folder of the real file, and that is
  // the folder whose rights count.
  if (fs::is_symlink(target, error)) {
    const fs::path resolved = fs::canonical(target, error);
    if (!error) target = resolved.string();
  }
  const bool exists = fs::exists(target, error);
  std::string place = fs::path(target).parent_path().string();
  if (place.empty()) place = ".";
  const bool writable =
      (!exists || ::access(target.c_str(), W_OK) == 0) && ::access(place.c_str(), W_OK | X_OK) == 0;
  FCommentState = writable ? csOpen : csReadOnly;
  ReloadCommentedFirms();
  return true;
}

void TCommentStore::ReloadCommentedFirms() {
  FCommentedFirms->Clear();
  FComments.clear();
  if (FCommentState == csClosed || !FCommentIni) return;
  // The entries are not const, so each value can be moved into the map without a copy.
  for (auto& [key, value] : FCommentIni->ReadSectionValues(kCommentSection)) {
    const int32_t id = CanonicalId(key);
    // Keys that are not plain firm IDs are passed over here but stay in the file.
    if (id <= 0) continue;
    FComments.emplace(id, std::move(value));
    AddFirmRecords(id, true);
  }
}

void TCommentStore::RefreshForQuery() {
  try {
    if (FCommentIni) FCommentIni->Reload();
  } catch (const std::exception&) {
    // The copy read before stays in use.
  }
  // Done even when the file could not be read, since the set also depends on which book is
  // current.
  ReloadCommentedFirms();
}

std::string TCommentStore::CommentOf(int32_t firmId) const {
  const auto found = FComments.find(firmId);
  return found == FComments.end() ? std::string() : found->second;
}

bool TCommentStore::IsCommented(int32_t nRec) const {
  // Only the low 24 bits pick the record: 0x01000003 is looked up as 3.
  return nRec > 0 && FCommentedFirms->Get(nRec & 0xFFFFFF);
}

// The file is written before map and set are touched, so if writing throws, memory still agrees
// with the old file. An empty text deletes the comment.
void TCommentStore::SaveComment(int32_t firmId, const std::string& text) {
  if (FCommentState != csOpen || !FCommentIni)
    throw std::runtime_error("The comment file is not open for writing");
  if (firmId <= 0) throw std::invalid_argument("Invalid firm ID");
  const std::string key = std::to_string(firmId);
  if (text.empty()) {
    FCommentIni->DeleteKey(kCommentSection, key);
    FComments.erase(firmId);
  } else {
    FCommentIni->WriteString(kCommentSection, key, text);
    FComments[firmId] = text;
  }
  AddFirmRecords(firmId, !text.empty());
}

// Sets or clears the bits of all records the current book has for the firm and leaves other bits
// alone: with records 3 and 7, both change together.
void TCommentStore::AddFirmRecords(int32_t firmId, bool add) {
  TvntContext* book = CurrentContext();
  if (!book || !book->dbCompany) return;
  const orb::TBitIDRef records = book->dbCompany->RecordsWithID(firmId);
  if (!records) return;
  FCommentedFirms->Combine(&orb::BitsOf(*records), add ? orb::boOr : orb::boAndNot);
}

bool EditFirmComment(QWidget* parent, TCommentStore& store, int32_t firmId) {
  const QString name = QString::fromUtf8(store.CommentFileName());
  switch (store.CommentState()) {
    case TCommentStore::csClosed:
      ShowMessage(QStringLiteral("Ошибка открытия файла комментариев '") + name +
                  QStringLiteral(".cmt' !"));
      return false;
    case TCommentStore::csReadOnly:
      ShowMessage(QStringLiteral("Файл комментариев '") + name +
                  QStringLiteral(".cmt'доступен только для чтения !"));
      return false;
    default:
      break;
  }
  TCommentForm form(store, parent);
  // Must come before the form is run, as the form loads its text by this ID when shown.
  form.FirmId = firmId;
  RunCommentForm(form);
  return form.Saved;
}

}  // namespace zor::app
