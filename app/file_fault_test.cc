// The comment file and ID list files under write faults: a full disk at each
// file operation of a write, and a folder that cannot be written. After each
// fault the previous file is byte-identical, no temporary file is left, the
// store keeps its comments, and the user sees the error box with the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPlainTextEdit>
#include <QString>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/comments.h"
#include "app/comments_test_fixture.h"
#include "app/file_dialogs.h"
#include "app/frm_cmt.h"
#include "app/id_lists.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/fault_test_util.h"
#include "engine/tables/temp_bits.h"

namespace zor::app {
namespace {

namespace fs = std::filesystem;
using orb::FaultInjection;
using orb::TFileOp;
using testing_support::ReadText;
using testing_support::WriteText;

const char kComments[] = "[Company]\r\n500=old text\r\n[Other]\r\nx=y\r\n";
const std::string kList = std::string("\xF4\x01\x00\x00", 4);  // ID 500

class FileFaultTest : public testing_support::TCommentBookTest {
 protected:
  void SetUp() override {
    TCommentBookTest::SetUp();
    fs::create_directory(Folder());
    WriteText(CommentFile(), kComments);
    WriteText(ListFile(), kList);
    Stores.push_back(std::make_unique<TCommentStore>());
    store_ = Stores.back().get();
    store_->SetCommentFileName(CommentFile());
    ASSERT_TRUE(store_->OpenCommentFile(false));
    ASSERT_EQ(store_->CommentState(), TCommentStore::csOpen);
    set_ = orb::NewTempBitArray();
    set_->Put(3, true);  // firm ID 501
  }
  void TearDown() override {
    FaultInjection::Off();
    SetFileChooser(nullptr);
    orb::FreeTempObject(set_);
    TCommentBookTest::TearDown();
  }

  std::string Folder() const { return Path("files"); }
  std::string CommentFile() const { return Path("files/c.rmk"); }
  std::string ListFile() const { return Path("files/l.idf"); }
  std::vector<std::string> Names() const { return orb::test_util::FolderNames(Folder()); }

  // The operations of a fault-free run of write, which is then undone.
  template <typename Write>
  std::vector<TFileOp> TraceOf(Write&& write) {
    FaultInjection::FailWriteAt(0, 0);
    write();
    std::vector<TFileOp> trace = FaultInjection::Trace();
    FaultInjection::Off();
    WriteText(CommentFile(), kComments);
    WriteText(ListFile(), kList);
    return trace;
  }

  // The error a write raises with operation n failing on a full disk.
  template <typename Write>
  std::string FailingWrite(int64_t n, Write&& write) {
    FaultInjection::FailWriteAt(n, ENOSPC);
    std::string message;
    try {
      write();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(FaultInjection::Injected(), 1);
    FaultInjection::Off();
    return message;
  }

  // Nothing changed: both files as they were and nothing beside them.
  void ExpectUnchanged() {
    EXPECT_EQ(ReadText(CommentFile()), kComments);
    EXPECT_EQ(ReadText(ListFile()), kList);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.rmk", "l.idf"}));
    EXPECT_EQ(store_->CommentOf(501), "");
    EXPECT_EQ(store_->CommentOf(500), "old text");
  }

  TCommentStore* store_ = nullptr;
  orb::OrbPtr<orb::TBitArrayV01> set_;
};

// "Cannot write PATH.tmpXXXXXX: ..." or "Cannot replace PATH: ...".
bool NamesTheFile(const std::string& message, const std::string& path, const std::string& error) {
  const bool temporary = message.rfind("Cannot write " + path + ".tmp", 0) == 0;
  const bool target = message == "Cannot replace " + path + ": " + error;
  const std::string end = ": " + error;
  return (temporary && message.size() > end.size() &&
          message.compare(message.size() - end.size(), end.size(), end) == 0) ||
         target;
}

TEST_F(FileFaultTest, FullDiskAtEachOperationOfACommentWrite) {
  const std::vector<TFileOp> trace = TraceOf([&] { store_->SaveComment(501, "new"); });
  ASSERT_EQ(trace, (std::vector<TFileOp>{TFileOp::kWrite, TFileOp::kSync, TFileOp::kRename}));
  ASSERT_TRUE(store_->OpenCommentFile(true));
  TCommentForm form(*store_);
  form.FirmId = 501;
  form.show();
  for (size_t n = 1; n <= trace.size(); ++n) {
    SCOPED_TRACE(orb::FileOpName(trace[n - 1]));
    const std::string message =
        FailingWrite(static_cast<int64_t>(n), [&] { store_->SaveComment(501, "new"); });
    EXPECT_TRUE(NamesTheFile(message, CommentFile(), std::strerror(ENOSPC))) << message;
    ExpectUnchanged();
    // Through the comment window: the error box names the file, the window stays.
    Messages.clear();
    form.Memo->setPlainText(QStringLiteral("new"));
    FaultInjection::FailWriteAt(static_cast<int64_t>(n), ENOSPC);
    form.btnSaveClick();
    FaultInjection::Off();
    EXPECT_FALSE(form.Saved);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Messages,
              (std::vector<QString>{QStringLiteral("Ошибка!|Ошибка записи комментария в файл ") +
                                    QString::fromStdString(CommentFile()) + QStringLiteral(" !")}));
    ExpectUnchanged();
  }
  form.btnSaveClick();
  EXPECT_TRUE(form.Saved);
  EXPECT_EQ(ReadText(CommentFile()), "[Company]\r\n500=old text\r\n501=new\r\n[Other]\r\nx=y\r\n");
  RecordProperty("faults", static_cast<int>(trace.size()) * 2);
}

TEST_F(FileFaultTest, FullDiskAtEachOperationOfAnIdListSave) {
  const auto write = [&] { WriteIdList(*Book, *set_, ikFirms, ListFile()); };
  const std::vector<TFileOp> trace = TraceOf(write);
  ASSERT_EQ(trace, (std::vector<TFileOp>{TFileOp::kWrite, TFileOp::kSync, TFileOp::kRename}));
  SetFileChooser([&](const TFileRequest&) { return QString::fromStdString(ListFile()); });
  for (size_t n = 1; n <= trace.size(); ++n) {
    SCOPED_TRACE(orb::FileOpName(trace[n - 1]));
    const std::string message = FailingWrite(static_cast<int64_t>(n), write);
    EXPECT_TRUE(NamesTheFile(message, ListFile(), std::strerror(ENOSPC))) << message;
    ExpectUnchanged();
    // Through the save command: the error box carries the message.
    Messages.clear();
    FaultInjection::FailWriteAt(static_cast<int64_t>(n), ENOSPC);
    SaveIdList(*set_, QString(), ikFirms, QStringLiteral("idf"));
    FaultInjection::Off();
    ASSERT_EQ(Messages.size(), 1u);
    const QString prefix = QStringLiteral("Ошибка сохранения в файл !|");
    ASSERT_TRUE(Messages[0].startsWith(prefix));
    EXPECT_TRUE(NamesTheFile(Messages[0].mid(prefix.size()).toStdString(), ListFile(),
                             std::strerror(ENOSPC)))
        << Messages[0].toStdString();
    ExpectUnchanged();
  }
  write();
  EXPECT_EQ(ReadText(ListFile()), std::string("\xF5\x01\x00\x00", 4));  // ID 501
  RecordProperty("faults", static_cast<int>(trace.size()) * 2);
}

TEST_F(FileFaultTest, UnwritableFolderChangesNothing) {
  // Root ignores folder permissions: the writes then run in a child process
  // as an unprivileged user, who needs to reach the folder.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Folder().c_str(), 0555), 0);
  const std::string commentError = Path("comment-error"), listError = Path("list-error");
  for (const std::string& file : {commentError, listError}) {
    WriteText(file, "");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  }
  const int status = orb::test_util::RunInChild([&] {
    if (!orb::test_util::DropRoot()) return orb::test_util::kChildCannotSetUp;
    const auto keep = [](const std::string& file, const std::exception& e) {
      if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fputs(e.what(), out);
        std::fclose(out);
      }
    };
    int failures = 0;
    try {
      store_->SaveComment(501, "new");
    } catch (const std::exception& e) {
      ++failures;
      keep(commentError, e);
    }
    try {
      WriteIdList(*Book, *set_, ikFirms, ListFile());
    } catch (const std::exception& e) {
      ++failures;
      keep(listError, e);
    }
    // The store keeps what it had.
    return failures == 2 && store_->CommentOf(501).empty() ? 0 : 1;
  });
  ::chmod(Folder().c_str(), 0755);
  ASSERT_NE(status, orb::test_util::kChildCannotSetUp);
  EXPECT_EQ(status, 0);
  for (const auto& [file, target] :
       {std::pair{commentError, CommentFile()}, std::pair{listError, ListFile()}}) {
    const std::string message = ReadText(file);
    const std::string end = std::string(": ") + std::strerror(EACCES);
    EXPECT_EQ(message.rfind("Cannot create " + target + ".tmp", 0), 0u) << message;
    EXPECT_TRUE(message.size() > end.size() &&
                message.compare(message.size() - end.size(), end.size(), end) == 0)
        << message;
    fs::remove(file);
  }
  ExpectUnchanged();
}

}  // namespace
}  // namespace zor::app
