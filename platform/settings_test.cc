/*
 * Checks the settings store from outside, by calling RegistryString and SettingsFilePath and
 * comparing both the answers and the exact bytes of the file on disk. The fixture gives each of
 * its tests a fresh temporary folder and points ZOR_SETTINGS_FILE into it, so the user's own
 * settings stay out of reach. Its helpers reduce a read or write to one call that returns the
 * result text. Tests that drop rights or limit file size do so in a forked child, because such
 * changes would otherwise stick to the test process; the parent then inspects the file.
 */
#include "platform/settings.h"

#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/cp1251.h"

namespace zor {
namespace {

namespace fs = std::filesystem;

// The leading backslash is dropped when the key is normalized, so the header in the file reads
// [Software\Vantor\ZOR].
const std::string kKey = "\\Software\\Vantor\\ZOR";

// Sets or clears an environment variable for one scope.
class TScopedEnv {
 public:
  // A null value unsets the variable, which differs from setting it to "". The old value is copied
  // before the change, since setenv or unsetenv may invalidate the pointer from getenv.
  TScopedEnv(const char* name, const char* value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~TScopedEnv() {
    if (Old)
      setenv(Name, Old->c_str(), 1);
    else
      unsetenv(Name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* Name;
  // Empty optional means the variable was not set before, so the destructor unsets it instead of
  // leaving it as "".
  std::optional<std::string> Old;
};

// A file that cannot be opened reads as "", so a test that must tell missing from empty has to
// check existence itself.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next call reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs fn in a child process; its exit code, or -1 when it did not exit.
int RunInChild(const std::function<int()>& fn) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent. A failed
  // expectation in the child would not reach the parent's test result, so the functions report
  // through distinct exit codes.
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, which fails the callers' check for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zor_settings_XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the writable buffer of a std::string, which
    // then holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    File = Dir / "zor.conf";
    Env.emplace("ZOR_SETTINGS_FILE", File.c_str());
  }
  void TearDown() override {
    Env.reset();
    // A test may leave the folder without write permission, and an ordinary user could not delete
    // its contents until that is given back.
    fs::permissions(Dir, fs::perms::owner_all);
    fs::remove_all(Dir);
  }

  std::string Read(const std::string& name, const std::string& key = kKey, int mode = rmRead) {
    // Starting from "stale" shows that an empty answer was really produced by the call and not
    // just left over.
    std::string result = "stale";
    RegistryString(key, name, "ignored", result, rkCurrentUser, mode);
    return result;
  }
  std::string Write(const std::string& name, const std::string& value,
                    const std::string& key = kKey) {
    std::string result = "stale";
    RegistryString(key, name, value, result, rkCurrentUser, rmWrite);
    return result;
  }

  fs::path Dir, File;
  std::optional<TScopedEnv> Env;
};

TEST_F(SettingsTest, WritesReadBackAndFileIsUtf8Ini) {
  const std::string path(u8"/home/user/Документы/ёлка !.rmk"_cp);
  EXPECT_EQ(Write("CommentFile", path), "Ok");
  EXPECT_EQ(Write("UpdateForQueryByComment", "1"), "Ok");
  EXPECT_EQ(Read("CommentFile"), path);
  EXPECT_EQ(Read("CommentFile", kKey, rmReadCreate), path);
  EXPECT_EQ(Read("UpdateForQueryByComment"), "1");
  EXPECT_EQ(ReadFile(File),
            "[Software\\Vantor\\ZOR]\n"
            "CommentFile=/home/user/Документы/ёлка !.rmk\n"
            "UpdateForQueryByComment=1\n");

  // Overwriting keeps the line in place; the empty string is a value too.
  EXPECT_EQ(Write("CommentFile", "/tmp/b.rmk"), "Ok");
  EXPECT_EQ(Write("UpdateForQueryByComment", ""), "Ok");
  // A missing value also reads as "", so only the file comparison below proves that the empty
  // string was stored.
  EXPECT_EQ(Read("UpdateForQueryByComment"), "");
  EXPECT_EQ(ReadFile(File),
            "[Software\\Vantor\\ZOR]\n"
            "CommentFile=/tmp/b.rmk\n"
            "UpdateForQueryByComment=\n");
}

TEST_F(SettingsTest, MissingFileKeyOrValueReadsEmpty) {
  EXPECT_EQ(Read("CommentFile"), "");
  EXPECT_FALSE(fs::exists(File));  // reading does not create the file
  // The file now exists but lacks the section of kKey, so the next read fails at the section
  // lookup rather than for want of a file.
  EXPECT_EQ(Write("CommentFile", "x", "\\Software\\Other"), "Ok");
  EXPECT_EQ(Read("CommentFile"), "");
  EXPECT_EQ(Write("CommentFile", "y"), "Ok");
  EXPECT_EQ(Read("UpdateForQueryByComment"), "");
  EXPECT_EQ(Read("CommentFile", "\\Software\\Vantor"), "");  // a parent key is another key
  EXPECT_EQ(Read("CommentFile", "\\Software\\Vantor\\ZOR\\Sub"), "");
}

TEST_F(SettingsTest, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(Write("CommentFile", "a"), "Ok");
  // Here the leading backslash is missing and a trailing one is added; both forms normalize to the
  // same key.
  EXPECT_EQ(Read("COMMENTFILE", "software\\VANTOR\\zor\\"), "a");
  // Ё lies outside the А-Я block in code page 1251, so folding it needs more than a plain range
  // shift.
  EXPECT_EQ(Write(std::string(u8"Ёмкость"_cp), "b", std::string(u8"\\Ключ\\Ёж"_cp)), "Ok");
  EXPECT_EQ(Read(std::string(u8"ёМКОСТЬ"_cp), std::string(u8"ключ\\ёЖ"_cp)), "b");
  EXPECT_EQ(Write("commentfile", "c", "SOFTWARE\\vantor\\ZOR"), "Ok");
  EXPECT_EQ(Read("CommentFile"), "c");
  // The first spelling is kept.
  EXPECT_NE(ReadFile(File).find("[Software\\Vantor\\ZOR]\nCommentFile=c\n"), std::string::npos);
}

TEST_F(SettingsTest, AnyValueSurvivesTheFile) {
  // Every byte but 0x98, so NUL, line breaks and the other control characters all pass through the
  // escaping.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b)
    if (b != 0x98) all_bytes += static_cast<char>(b);
  // The fifth text holds a literal \x41; its backslash is stored doubled, so it reads back as
  // typed and not as "A". The two blanks of the third are stored as \x20\x20, because the reader
  // trims plain ones.
  const std::string cases[] = {
      "",
      " lead and trail ",
      "  ",
      "C:\\Documents and Settings\\user\\zordata\\!.rmk",
      "\\x41 \\n \\",
      "one\ntwo\r\nthree\tfour",
      "=;#[x] = y",
      "\"quoted\"",
      all_bytes,
  };
  for (const auto& value : cases) {
    EXPECT_EQ(Write("Value", value), "Ok");
    EXPECT_EQ(Read("Value"), value);
    EXPECT_EQ(Read("Other"), "");
  }
  const std::string text = ReadFile(File);
  // One header and one entry: each write replaced the previous line, and no value spilled a raw
  // line break into the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The one unassigned byte has no character to be stored as.
  EXPECT_EQ(Write("Value", "a\x98"), "Ok");
  EXPECT_EQ(Read("Value"), "a?");
}

TEST_F(SettingsTest, WritesKeepTheRestOfAHandWrittenFile) {
  WriteFile(File,
            "\xEF\xBB\xBF; my settings\r\n"
            "Top=level\r\n"
            "\r\n"
            "[Software\\Vantor\\ZOR]\r\n"
            "  commentfile = /old/path.rmk  \r\n"
            "# a comment\r\n"
            "Odd line without equals\r\n"
            "\r\n"
            "[Other]\r\n"
            "CommentFile=other\r\n"
            "[Software\\Vantor\\ZOR]\r\n"
            "Late=ignored\r\n");
  EXPECT_EQ(Read("CommentFile"), "/old/path.rmk");
  // The empty key stands for the lines before the first header; "\\" below normalizes to the same.
  EXPECT_EQ(Read("Top", ""), "level");
  EXPECT_EQ(Read("Late"), "");  // only the first section of a key counts
  EXPECT_EQ(Write("CommentFile", "/new.rmk"), "Ok");
  EXPECT_EQ(Write("UpdateForQueryByComment", "1"), "Ok");
  EXPECT_EQ(Write("Added", "2", "\\"), "Ok");
  EXPECT_EQ(ReadFile(File),
            "; my settings\n"
            "Top=level\n"
            "Added=2\n"
            "\n"
            "[Software\\Vantor\\ZOR]\n"
            "commentfile=/new.rmk\n"
            "# a comment\n"
            "Odd line without equals\n"
            "UpdateForQueryByComment=1\n"
            "\n"
            "[Other]\n"
            "CommentFile=other\n"
            "[Software\\Vantor\\ZOR]\n"
            "Late=ignored\n");
}

TEST_F(SettingsTest, ReadCreateModeCreatesTheKey) {
  WriteFile(File, "[A]\nx=1\n");
  EXPECT_EQ(Read("CommentFile"), "");
  EXPECT_EQ(ReadFile(File), "[A]\nx=1\n");
  EXPECT_EQ(Read("CommentFile", kKey, rmReadCreate), "");
  // The blank line is added because the last line, "x=1", is not blank.
  EXPECT_EQ(ReadFile(File), "[A]\nx=1\n\n[Software\\Vantor\\ZOR]\n");
  EXPECT_EQ(Read("CommentFile", kKey, rmReadCreate), "");
  EXPECT_EQ(ReadFile(File), "[A]\nx=1\n\n[Software\\Vantor\\ZOR]\n");  // once
}

TEST_F(SettingsTest, RequestsTheFileCannotHoldLeaveResultEmpty) {
  WriteFile(File, "[Software\\Vantor\\ZOR]\nCommentFile=a\n");
  struct Case {
    std::string key, name;
    int root, mode;
  } cases[] = {
      {kKey, "CommentFile", 2, rmWrite},  // no other root exists
      {kKey, "CommentFile", rkCurrentUser, 3},
      {kKey, "Comment=File", rkCurrentUser, rmWrite},
      {kKey, "Comment\nFile", rkCurrentUser, rmWrite},
      {kKey, " CommentFile", rkCurrentUser, rmWrite},
      {kKey, "[CommentFile", rkCurrentUser, rmWrite},
      {"\\Software\\[Vantor]", "CommentFile", rkCurrentUser, rmWrite},
      {"\\Software\\\\ZOR", "CommentFile", rkCurrentUser, rmWrite},
      {"\\Software\\ Vantor\\ZOR", "CommentFile", rkCurrentUser, rmWrite},
      {"\\Software\\Vantor\nZOR", "CommentFile", rkCurrentUser, rmReadCreate},
  };
  for (const auto& c : cases) {
    std::string result = "stale";
    RegistryString(c.key, c.name, "v", result, c.root, c.mode);
    EXPECT_EQ(result, "") << c.key << " " << c.name;
  }
  // All these requests are turned down before the file is loaded, so its bytes cannot have
  // changed.
  EXPECT_EQ(ReadFile(File), "[Software\\Vantor\\ZOR]\nCommentFile=a\n");
  std::string result;
  RegistryString(kKey, "CommentFile", "", result, 2, rmRead);
  EXPECT_EQ(result, "");
}

TEST_F(SettingsTest, WriteCreatesMissingFolders) {
  const fs::path nested = Dir / "a" / "b" / "zor.conf";
  // Shadows the fixture's setting and puts it back on leaving the test, before TearDown runs.
  TScopedEnv env("ZOR_SETTINGS_FILE", nested.c_str());
  EXPECT_EQ(Write("CommentFile", "x"), "Ok");
  EXPECT_EQ(Read("CommentFile"), "x");
  EXPECT_TRUE(fs::is_regular_file(nested));
}

TEST_F(SettingsTest, UnusableLocationsFail) {
  WriteFile(Dir / "plain", "not a folder");
  fs::create_directory(Dir / "folder");
  // The two paths fail at different steps. Under "plain" nothing exists, so loading gives empty
  // text and saving fails to make the parent folder; "folder" exists but is no plain file, so
  // loading already fails.
  for (const fs::path& path : {Dir / "plain" / "zor.conf", Dir / "folder"}) {
    TScopedEnv env("ZOR_SETTINGS_FILE", path.c_str());
    EXPECT_EQ(Write("CommentFile", "x"), "") << path;
    EXPECT_EQ(Read("CommentFile", kKey, rmReadCreate), "") << path;
  }
  EXPECT_EQ(ReadFile(Dir / "plain"), "not a folder");
  EXPECT_TRUE(fs::is_empty(Dir / "folder"));
}

TEST_F(SettingsTest, OversizedFileIsNeitherReadNorReplaced) {
  // The padding alone is 2 MiB against a limit of 1 MiB. The entry stands at the very start, so an
  // empty read comes from the size check and not from a failed lookup.
  const std::string big = "[Software\\Vantor\\ZOR]\nCommentFile=a\n" + std::string(2 << 20, ';');
  WriteFile(File, big);
  EXPECT_EQ(Read("CommentFile"), "");
  EXPECT_EQ(Write("CommentFile", "b"), "");
  EXPECT_EQ(ReadFile(File), big);
}

const std::string kExisting = "[Software\\Vantor\\ZOR]\nCommentFile=/keep/me.rmk\n";

TEST_F(SettingsTest, UnwritableFolderLeavesTheFileIntact) {
  WriteFile(File, kExisting);
  // The child takes the write right on the folder from its owner and gives up
  // every capability, so the folder is read-only for it whether it runs as an
  // ordinary user or as root (which would otherwise write anywhere).
  const int code = RunInChild([&] {
    // Mode 0555 still allows listing and opening files but not creating them, and QSaveFile has to
    // create its new copy in this folder.
    if (chmod(Dir.c_str(), 0555) != 0) return 10;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Zeroed sets mean no capability at all; version 3 of the call takes them as an array of
    // structures.
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, caps) != 0) return 11;
    std::string result;
    RegistryString(kKey, "CommentFile", "", result);
    if (result != "/keep/me.rmk") return 12;  // the file itself is readable
    result = "stale";
    RegistryString(kKey, "CommentFile", "/new.rmk", result, rkCurrentUser, rmWrite);
    if (!result.empty()) return 13;
    // The write above replaces an existing entry, this one adds a new entry; both must fail.
    RegistryString(kKey, "Other", "", result, rkCurrentUser, rmWrite);
    return result.empty() ? 0 : 14;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(File), kExisting);
  // A single directory entry means no temporary file was left beside the settings file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, WriteFailingHalfwayLeavesTheFileIntact) {
  // This is 656 bytes, under the limit of 1000. With the 800-character value the new text is 1444
  // bytes, so the write stops partway.
  const std::string existing = kExisting + "Padding=" + std::string(600, 'p') + "\n";
  WriteFile(File, existing);
  // The file size limit stops the new file's bytes after 1000: the old file
  // must survive and no partial file may be left behind.
  const int code = RunInChild([&] {
    // The default action of SIGXFSZ ends the process; ignored, it lets the write come back short
    // so that Save can cancel.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    std::string result = "stale";
    RegistryString(kKey, "CommentFile", std::string(800, 'n'), result, rkCurrentUser, rmWrite);
    return result.empty() ? 0 : 13;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(File), existing);
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
  EXPECT_EQ(Read("CommentFile"), "/keep/me.rmk");
}

TEST(SettingsFilePathTest, OverrideThenXdgThenHome) {
  // A null pointer leaves the variable unset, while "" sets it to empty; the expected paths treat
  // both alike.
  struct Case {
    const char *override_file, *xdg, *home;
    std::string expected;
  } cases[] = {
      {"/x/my.conf", "/xdg", "/home/u", "/x/my.conf"},
      {"", "/xdg", "/home/u", "/xdg/zor/zor.conf"},
      {nullptr, "/xdg", "/home/u", "/xdg/zor/zor.conf"},
      {nullptr, "relative", "/home/u", "/home/u/.config/zor/zor.conf"},
      {nullptr, "", "/home/u", "/home/u/.config/zor/zor.conf"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/zor/zor.conf"},
  };
  for (const auto& c : cases) {
    TScopedEnv a("ZOR_SETTINGS_FILE", c.override_file);
    TScopedEnv b("XDG_CONFIG_HOME", c.xdg);
    TScopedEnv h("HOME", c.home);
    EXPECT_EQ(SettingsFilePath(), c.expected);
  }
  // Without HOME the account's home folder is used.
  TScopedEnv a("ZOR_SETTINGS_FILE", nullptr);
  TScopedEnv b("XDG_CONFIG_HOME", nullptr);
  TScopedEnv h("HOME", nullptr);
  // An account without a home folder (a user id with no entry) has no
  // settings file at all.
  const passwd* user = getpwuid(getuid());
  // Copied into a string first, because SettingsFilePath calls getpwuid again and may overwrite
  // the record.
  const std::string home = user && user->pw_dir ? user->pw_dir : "";
  EXPECT_EQ(SettingsFilePath(), home.empty() ? "" : home + "/.config/zor/zor.conf");
}

}  // namespace
}  // namespace zor
