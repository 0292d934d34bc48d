/*
 * Tests contexts over real files in a fresh directory, and the temporary container with its
 * scratch files and streams. Most context tests build a database in an inner block, close it and
 * let it go out of scope, then reopen it to see what reached the disk. The block matters because a
 * writing context holds its files against a second opening. DefineSchema and OpenFurther run
 * inside OrbNew, so their errors surface there. The temporary container is shared state, so its
 * fixture closes it after each test.
 */
#include "engine/storage/context.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/storage/bit_id.h"
#include "engine/storage/orb_error.h"
#include "engine/storage/temp_storage.h"
#include "engine/storage/test_util.h"

namespace orb {
namespace {

namespace fs = std::filesystem;
using ::orb::test_util::ErrorOf;
using ::orb::test_util::TempDirTest;

// Gives a file's bytes as a string. The inner call is fully qualified because an unqualified one
// would find this function and recurse without end.
std::string ReadAll(const std::string& name) {
  auto bytes = ::orb::test_util::ReadAll(name);
  return std::string(bytes.begin(), bytes.end());
}

// A context over two files: members 1 and 2 in the main container, member 3
// in container 6.
class TTestContext : public TOneFileContextV01 {
  ORB_CLASS_DECL(TTestContext);

 public:
  // With second false, container 6 is not opened and member 3 is not declared, so the context
  // needs no .db2 file. The failed-opening test uses this to leave a database with half its files.
  TTestContext(const std::string& base, int32_t mode, bool second = true)
      : TOneFileContextV01(1, base + ".db1", mode), FBase(base), FSecond(second) {}
  std::string GetContSignature() override { return "\xD2\xE5\xF1\xF2"; }  // code page 1251
  // Serves both new and existing databases: GetObject creates a missing member when the context is
  // writable and otherwise hands back the one loaded from the directory.
  void DefineSchema() override {
    GetObject(&TVirtualFileV02::Class(), 1, 1);
    GetObject(&TDocIdRecoder::Class(), 2, 1);
    if (FSecond) GetObject(&TVirtualFileV02::Class(), 3, 6);
  }
  // The cast is unchecked, so it fits ids 1 and 3. Member 2 is a TDocIdRecoder and must be reached
  // through Member.
  TVirtualFileV02* File(uint8_t id) { return static_cast<TVirtualFileV02*>(Member(id)); }

 protected:
  // Container 6 has to be open before the schema is defined, because member 3 is created in it.
  void OpenFurther() override {
    if (FSecond) OpenContainer(6, FBase + ".db2", FMode);
  }

 private:
  std::string FBase;
  bool FSecond;
};
ORB_CLASS_DEFINE_ABSTRACT(TTestContext, TOneFileContextV01, 20)

class TNoSignature : public TOneFileContextV01 {
  ORB_CLASS_DECL(TNoSignature);

 public:
  explicit TNoSignature(const std::string& name) : TOneFileContextV01(1, name, 2) {}
  void DefineSchema() override {}
};
ORB_CLASS_DEFINE_ABSTRACT(TNoSignature, TOneFileContextV01, 20)

class ContextTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dir = dir_;
    base = Path("book");
  }
  std::string dir, base;
};

TEST_F(ContextTest, NewWritableContextCreatesMembersAndWritesItsDirectory) {
  {
    auto ctx = OrbNew<TTestContext>(base, 2);
    // Parameter 1 holds the directory's address and stays 0 in a new container until CloseContext
    // commits the directory.
    EXPECT_EQ(ctx->MainContainer()->GetParam(1), 0);
    ASSERT_NE(ctx->File(1), nullptr);
    ASSERT_NE(ctx->File(3), nullptr);
    EXPECT_EQ(ctx->File(3)->Container()->ContainerId(), 6);
    ctx->File(1)->Append("first", 5);
    ctx->File(3)->Append("third", 5);
    static_cast<TDocIdRecoder*>(ctx->Member(2))->SetValue(77);
    ctx->CloseContext();
    int32_t directoryAddress = ctx->MainContainer()->GetParam(1);
    ASSERT_NE(directoryAddress, 0);
    auto directory = ctx->MainContainer()->OpenVirtualFile(directoryAddress);
    EXPECT_EQ(directory->GetInt(0), 3);
    // The directory is a 4-byte count followed by 8-byte entries, so three members take 4 + 3 * 8
    // = 28 bytes.
    EXPECT_EQ(directory->Size(), 4 + 3 * 8);
    TOrbObjectRef ref;
    // Skips the count and two entries: the third entry starts at byte 4 + 2 * 8 = 20.
    directory->Read(4 + 2 * 8, &ref, 8);
    EXPECT_EQ(ref.classId, 52);
    EXPECT_EQ(ref.objectId, 3);
    EXPECT_EQ(ref.containerId, 6);
  }
  EXPECT_EQ(fs::file_size(base + ".db1") % 8192, 0u);

  // The writer above is gone by now, so the values below come from the files and not from live
  // objects.
  auto ro = OrbNew<TTestContext>(base, 0);
  EXPECT_TRUE(ro->ReadOnly());
  ASSERT_NE(ro->File(1), nullptr);
  EXPECT_EQ(&ro->Member(2)->GetClass(), &TDocIdRecoder::Class());
  EXPECT_EQ(static_cast<TDocIdRecoder*>(ro->Member(2))->Value(), 77);
  EXPECT_EQ(ro->File(3)->Container()->ContainerId(), 6);
  EXPECT_EQ(ro->File(3)->Id(), 3);
  // One byte longer than the text and zeroed, so five bytes read still end in a terminator for the
  // string comparison.
  char text[6] = {};
  ro->File(1)->Read(0, text, 5);
  EXPECT_STREQ(text, "first");
  ro->File(3)->Read(0, text, 5);
  EXPECT_STREQ(text, "third");
  EXPECT_EQ(ErrorOf([&] { ro->File(1)->Append("x", 1); }),
            "Try to modify ReadOnly TVirtualFileV02");
  EXPECT_EQ(ro->GetObject(&TVirtualFileV02::Class(), 9, 1), nullptr);  // never created read-only
  ro->CloseContext();
}

// A read-only pass must leave even the main file's modification time alone, compared to the
// nanosecond, which would expose a rewrite with equal bytes. The writable pass is held to
// unchanged contents in both files.
TEST_F(ContextTest, ClosingAnUnchangedContextWritesNothing) {
  {
    auto ctx = OrbNew<TTestContext>(base, 2);
    ctx->File(1)->Append("data", 4);
    ctx->CloseContext();
  }
  std::string db1 = ReadAll(base + ".db1"), db2 = ReadAll(base + ".db2");
  struct stat before;
  ASSERT_EQ(stat((base + ".db1").c_str(), &before), 0);
  {
    auto ro = OrbNew<TTestContext>(base, 0);
    ro->CloseContext();
  }
  struct stat after;
  ASSERT_EQ(stat((base + ".db1").c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  {
    auto rw = OrbNew<TTestContext>(base, 2);
    rw->CloseContext();
  }
  EXPECT_EQ(ReadAll(base + ".db1"), db1);
  EXPECT_EQ(ReadAll(base + ".db2"), db2);
}

TEST_F(ContextTest, MemberAndContainerErrors) {
  auto ctx = OrbNew<TTestContext>(base, 2);
  // Member 1 already exists as a virtual file, so asking for it under an unrelated class raises an
  // error instead of replacing it.
  EXPECT_EQ(ErrorOf([&] { ctx->GetObject(&TDocIdRecoder::Class(), 1, 1); }),
            "Incompatible classes: TVirtualFileV02 and TDocIdRecoder");
  EXPECT_EQ(ctx->GetObject(&TAbstractVFile::Class(), 1, 1), ctx->Member(1));  // a base class fits
  // Container id 0 is reserved for the temporary container, which has its own opening function.
  EXPECT_EQ(ErrorOf([&] { ctx->OpenContainer(0, dir + "/t", 2); }),
            "use OpenTempContainer to open temporary container");
  // Id 6 was taken by OpenFurther during construction. A second file under the same id is refused,
  // whatever its name.
  EXPECT_EQ(ErrorOf([&] { ctx->OpenContainer(6, dir + "/t", 2); }),
            "Container is allready assigned: 6");
  EXPECT_EQ(ErrorOf([&] { OrbNew<TNoSignature>(dir + "/n.db1"); }),
            "TAbstractComplexContext.GetContSignature not overrided");
}

TEST_F(ContextTest, FailedOpeningsLeaveNothingOpen) {
  // 52 is the class id of TVirtualFileV02. The count is taken before the failures so that the
  // later check sees just what they leave behind.
  int live = LiveInstances(52);
  std::string missing = dir + "/missing";
  EXPECT_EQ(ErrorOf([&] { OrbNew<TTestContext>(missing, 0); }),
            "Cannot open file \"" + missing + ".db1\" - No such file or directory");

  // The main file exists but the second one does not: the first is closed again.
  {
    // Creates .db1 alone. The next opening asks for both files and so fails after the main one is
    // already open.
    auto ctx = OrbNew<TTestContext>(base, 2, false);
    ctx->CloseContext();
  }
  EXPECT_EQ(ErrorOf([&] { OrbNew<TTestContext>(base, 0); }),
            "Cannot open file \"" + base + ".db2\" - No such file or directory");
  EXPECT_EQ(LiveInstances(52), live);
  // Nothing holds the main file: a writer can take it at once.
  auto rw = OrbNew<TTestContext>(base, 2, false);
  EXPECT_NE(rw->File(1), nullptr);
}

// The first context stays alive during the second attempt, which is what makes the opening fail.
TEST_F(ContextTest, AFileHeldByAWriterCannotBeOpenedAgain) {
  auto rw = OrbNew<TTestContext>(base, 2);
  EXPECT_EQ(ErrorOf([&] { OrbNew<TTestContext>(base, 2); }),
            "Cannot open file \"" + base + ".db1\" - The file is in use by another process");
}

TEST_F(ContextTest, DirectoryNamingAnUnregisteredClassStopsTheOpening) {
  {
    // CloseContext comes before the damage, since a new container has no directory to patch until
    // then.
    auto ctx = OrbNew<TTestContext>(base, 2);
    ctx->CloseContext();
    auto* main = ctx->MainContainer();
    auto directory = main->OpenVirtualFile(main->GetParam(1));
    uint8_t classId = 199;
    directory->Write(4 + 4, &classId, 1);  // the first entry's class id
    // Commit returns the address of the directory as now stored, so parameter 1 must be set again
    // before the flush or the container could still point at the old one.
    main->SetParam(1, directory->Commit());
    main->Flush();
  }
  EXPECT_EQ(ErrorOf([&] { OrbNew<TTestContext>(base, 0); }),
            "Unregistered class id 199 of object 1");
}

TEST_F(ContextTest, CorruptDirectoryCountIsRefused) {
  {
    auto ctx = OrbNew<TTestContext>(base, 2);
    ctx->CloseContext();
    auto* main = ctx->MainContainer();
    auto directory = main->OpenVirtualFile(main->GetParam(1));
    // Member ids are one byte, so a directory can list at most 256 objects. A count of 100000 must
    // be refused before entries are read by it.
    directory->PutInt(0, 100000);
    main->SetParam(1, directory->Commit());
    main->Flush();
  }
  EXPECT_EQ(ErrorOf([&] { OrbNew<TTestContext>(base, 0); }),
            "Corrupted object directory: 100000 entries");
}

// A stand-in for the table class, to see RegisterTable hand its arguments on.
class TFakeTable : public TVirtualFileV02 {
  ORB_CLASS_DECL(TFakeTable);

 public:
  using TVirtualFileV02::TVirtualFileV02;
  std::string name;
  int32_t size = 0;
};
// Takes class id 11, the one RegisterTable falls back on while FTableClass is null.
ORB_CLASS_DEFINE(TFakeTable, TVirtualFileV02, 11)

class TTableContext : public TOneFileContextV01 {
  ORB_CLASS_DECL(TTableContext);

 public:
  TTableContext(const std::string& name, int32_t mode) : TOneFileContextV01(1, name, mode) {}
  std::string GetContSignature() override { return "tables"; }
  // Runs during OrbNew, so the class registration and the table setup must both be in place before
  // the context is made.
  void DefineSchema() override { table = RegisterTable("Firms", 4, nullptr, 128, 1); }
  TOrbObject* table = nullptr;
};
ORB_CLASS_DEFINE_ABSTRACT(TTableContext, TOneFileContextV01, 20)

TEST_F(ContextTest, RegisterTableCreatesTheTableAndHandsOnNameAndLayout) {
  RegisterOrbClass(TFakeTable::Class());
  SetTableSetup([](TOrbObject* table, const std::string& name, const TFieldDecl*, int32_t size) {
    auto* t = static_cast<TFakeTable*>(table);
    t->name = name;
    t->size = size;
  });
  auto ctx = OrbNew<TTableContext>(base + ".db1", 2);
  ASSERT_NE(ctx->table, nullptr);
  EXPECT_EQ(&ctx->table->GetClass(), &TFakeTable::Class());
  EXPECT_EQ(static_cast<TFakeTable*>(ctx->table)->name, "Firms");
  EXPECT_EQ(static_cast<TFakeTable*>(ctx->table)->size, 128);
  EXPECT_EQ(ctx->Member(4), ctx->table);
  // The setup hook is global; clearing it keeps this test's lambda away from later tests.
  SetTableSetup(nullptr);
}

class TempStorageTest : public ContextTest {
 protected:
  // A container left open would make the next test's OpenTempContainer fail as already opened.
  void TearDown() override {
    CloseTempContainer();
    ContextTest::TearDown();
  }
};

TEST_F(TempStorageTest, MemoryContainerHoldsScratchFilesAndStreams) {
  OpenTempContainer("");
  EXPECT_EQ(ErrorOf([] { OpenTempContainer(""); }), "Temporary container allready opened: ");
  auto* temp = static_cast<TPacketContainerV01*>(TempContainer());
  EXPECT_EQ(temp->ContainerId(), 0);
  auto file = NewTempVirtualFile();
  file->Append("scratch", 7);
  // Page 2 shows whether the scratch file's data takes up storage: its tag is not free after the
  // append and is free again once the object is freed.
  EXPECT_NE(temp->PageTag(2), kTagFree);
  FreeTempObject(file);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(temp->PageTag(2), kTagFree);  // the chunk went back

  auto stream = CreateTempStream("sort", true);
  stream->WriteBuffer("abc", 3);
  stream->Seek(0);
  char text[4] = {};
  stream->ReadBuffer(text, 3);
  EXPECT_STREQ(text, "abc");
  // The three bytes written are used up, so reading one more raises an error instead of returning
  // short.
  EXPECT_EQ(ErrorOf([&] { stream->ReadBuffer(text, 1); }), "Stream read error");
}

TEST_F(TempStorageTest, FileContainerAndItsStreamsAreRemovedWhenClosed) {
  std::string prefix = dir + "/tmp";
  OpenTempContainer(prefix);
  EXPECT_EQ(TempContainer()->GetFileName(), prefix + "00");
  EXPECT_TRUE(fs::exists(prefix + "00"));
  std::string kept;
  {
    auto a = CreateTempStream("run", true);
    auto b = CreateTempStream("run", true);
    auto c = CreateTempStream("keep", false);
    auto* fa = dynamic_cast<TTempFileStream*>(a.get());
    auto* fb = dynamic_cast<TTempFileStream*>(b.get());
    auto* fc = dynamic_cast<TFileStream*>(c.get());
    ASSERT_TRUE(fa && fb && fc);
    EXPECT_NE(fa->FileName(), fb->FileName());
    const std::string stem = prefix + "00_orb_run";
    // The name adds eight characters to the stem: four hexadecimal digits and ".tmp". The search
    // below must therefore stop at the dot, four places after the stem.
    ASSERT_EQ(fa->FileName().size(), stem.size() + 8);
    EXPECT_EQ(fa->FileName().substr(0, stem.size()), stem);
    EXPECT_EQ(fa->FileName().find_first_not_of("0123456789ABCDEF", stem.size()), stem.size() + 4);
    EXPECT_EQ(fa->FileName().substr(stem.size() + 4), ".tmp");
    a->WriteBuffer("x", 1);
    EXPECT_EQ(b->Size(), 0);
    EXPECT_TRUE(fs::exists(fa->FileName()));
    // Names are copied out while the streams live, because the checks on the files come after the
    // streams are destroyed.
    kept = fc->FileName();
    fs::path gone = fa->FileName();
    a.reset();
    EXPECT_FALSE(fs::exists(gone));
  }
  EXPECT_TRUE(fs::exists(kept));  // not removed on close
  CloseTempContainer();
  EXPECT_FALSE(fs::exists(prefix + "00"));
  EXPECT_EQ(ErrorOf([&] { OpenTempContainer(dir + "/no/such/dir/t"); }),
            "Error opening temp file: " + dir + "/no/such/dir/t");
}

TEST_F(TempStorageTest, BitIdHandleFreesItsObject) {
  OpenTempContainer("");
  auto* temp = static_cast<TPacketContainerV01*>(TempContainer());
  auto file = NewTempVirtualFile();
  file->Append("bits", 4);
  int live = LiveInstances(52);
  {
    // Ownership of the file moves from the local handle into the TBitID. Both references share
    // that one TBitID, so a tag set through the copy shows in the first.
    TBitIDRef id = std::make_shared<TBitID>(OrbPtr<TOrbObject>(file.release()), 5);
    TBitIDRef copy = id;  // NOLINT(performance-unnecessary-copy-initialization): a second owner
    EXPECT_EQ(copy->GetTag(), 5);
    copy->SetTag(6);
    EXPECT_EQ(id->GetTag(), 6);
  }
  // When the last reference goes, the file object is destroyed and its storage in the container is
  // given back too.
  EXPECT_EQ(LiveInstances(52), live - 1);
  EXPECT_EQ(temp->PageTag(2), kTagFree);
}

}  // namespace
}  // namespace orb
