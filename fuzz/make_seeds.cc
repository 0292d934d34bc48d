// Writes the seed corpora of the fuzz targets: make_seeds REPO_ROOT writes
// REPO_ROOT/fuzz/corpus/<target>/ from the standard fixture book and
// reference base, a small container of virtual files and bit arrays, typed
// texts and templates, and the first lines of the demo source tables.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/testing/fixture.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"
#include "engine/tables/temp_bits.h"
#include "fuzz/fuzz_util.h"
#include "platform/cp1251.h"
#include "tools/source/schema.h"

namespace fs = std::filesystem;
using zor::fuzz::ReadFile;
using zor::fuzz::WriteFile;

namespace {

// Set once by main before the first Seed call; every seed path is built under it.
std::string gOut;

// Creates the target's folder on demand and replaces a seed of the same name. Seeds left under
// other names by an earlier run stay, so a renamed seed leaves its old file behind.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(gOut + "/" + target);
  WriteFile(gOut + "/" + target + "/" + name, bytes);
}

std::string Cp(const std::string& utf8) {
  return zor::Utf8ToCp1251(utf8);
}

// The container seed of the built-in signature: virtual files of a few sizes
// (one with holes) and bit arrays of every stored form, named by parameters.
std::string SampleContainer(const std::string& path) {
  {
    // The container is given the address of list, so list is declared first and outlives it. The
    // braces end both before ReadFile below reads the file back.
    orb::TContainerList list("");
    orb::TPacketContainerV01 c(
        1, std::make_unique<orb::TMapFilePageDevice>(orb::kPageSize, 6, path), &list);
    // Numbers run on through both loops: 10 to 13 name the virtual files, 14 to 17 the bit arrays.
    int32_t param = 10;
    for (int32_t size : {0, 100, 9000, 20000}) {
      auto file = c.OpenVirtualFile(0);
      std::vector<uint8_t> data(static_cast<size_t>(size));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 251);
      // Size 0 is committed without a write. Size 20000 writes only 8000 bytes at offset 12000, so
      // the first 12000 bytes are the hole.
      if (size > 0)
        file->Write(size == 20000 ? 12000 : 0, data.data(), size - (size == 20000 ? 12000 : 0));
      c.SetParam(param++, file->Commit());
    }
    for (int32_t members : {0, 1, 50, 5000}) {
      orb::OrbPtr<orb::TOrbObject> object = c.OpenBitArray(0);
      auto& bits = dynamic_cast<orb::TAbstractBitArray&>(*object);
      // 50 members lie 97 apart, from 3 to 4756; 5000 members take every second number, from 3 to
      // 10001. This gives one sparse and one dense set.
      for (int32_t i = 0; i < members; ++i) bits.Put(3 + i * (members > 100 ? 2 : 97), true);
      c.SetParam(param++, object->Commit());
    }
    const std::string loose(300, 'x');
    // No parameter names these packets. The largest size must not exceed the length of loose.
    for (int32_t size : {1, 60, 300}) c.NewPacket(size, loose.data());
    c.Flush();
  }
  return ReadFile(path);
}

// Each seed starts with one selector byte before the file's own bytes: 0 for a book file, 1 for a
// reference file, 2 for the sample.
void ContainerSeeds(const std::string& book, const std::string& reference,
                    const std::string& scratch) {
  const char* names[3] = {".db1", ".db2", ".db3"};
  for (int i = 0; i < 3; ++i) {
    Seed("container", std::string("book") + names[i],
         std::string(1, '\0') + ReadFile(book + names[i]));
    Seed("container", std::string("reference") + names[i],
         std::string(1, '\1') + ReadFile(reference + names[i]));
  }
  Seed("container", "sample", std::string(1, '\2') + SampleContainer(scratch + "/sample.db"));
}

std::string Joined(const std::string& base) {
  return zor::fuzz::JoinThreeFiles(ReadFile(base + ".db1"), ReadFile(base + ".db2"),
                                   ReadFile(base + ".db3"));
}

void QuerySeeds() {
  // The first five texts hold no zero byte, so the query target takes them whole as the template,
  // with empty values and separator. The others split at their zeros: "100+5" with separator "+"
  // supplies the values of the sixth. The zeros are added as chars because a "\0" literal would
  // append nothing.
  const std::vector<std::string> texts = {
      Cp("аптека"),
      Cp("Аптеки, мед* техника!"),
      Cp("ленина! арбат*, тверская"),
      Cp("*4567 123 -!x --y **z -*w"),
      Cp("ромашка кафе ёлка"),
      Cp("|1| руб.{2>, скидка |2|%}") + '\0' + "100+5" + '\0' + "+",
      std::string("{(1|2)*Empty(3)>k}|1||2|") + '\0' + "a+|2|+{1>x}" + '\0' + "+",
      std::string("{1>a{2>b}c}<{1>|1|}>") + '\0' + "x::y" + '\0' + "::",
      std::string("{--1>k}{1/0>x}{1,2>x}") + '\0' + "a" + '\0',
  };
  for (size_t i = 0; i < texts.size(); ++i) Seed("query", "text" + std::to_string(i), texts[i]);
}

// The first lines of every demo table, a table file with problems of every
// kind, and ID lists of each kind.
void SourceSeeds(const std::string& root) {
  using zor::source::TSchemaKind;
  struct TFolder {
    const char* Path;
    TSchemaKind Kind;
    // First selector byte of the folder's tables, matching the ranges in source.cc: the third
    // reference table gets 18 + 2 = 20, and the target subtracts 18 again.
    int32_t FirstChoice;
  };
  for (const TFolder& f : {TFolder{"/data/demo/book/", TSchemaKind::kBook, 0},
                           TFolder{"/data/demo/info/", TSchemaKind::kReference, 18}}) {
    const auto defs = zor::source::SchemaTables(f.Kind);
    for (size_t i = 0; i < defs.size(); ++i) {
      std::ifstream in(root + f.Path + std::string(defs[i].Name) + ".jsonl");
      std::string lines, line;
      // Takes at most three lines and stops once 2500 bytes are held; the last line taken may run
      // past that. A missing table file yields nothing and is skipped.
      for (int n = 0; n < 3 && std::getline(in, line) && lines.size() < 2500; ++n)
        lines += line + "\n";
      if (lines.empty()) continue;
      Seed("source", std::string(defs[i].Name) + (f.FirstChoice ? "_info" : "_book"),
           std::string(1, static_cast<char>(f.FirstChoice + static_cast<int32_t>(i))) + lines);
    }
  }
  const int32_t street = zor::source::TableIndex(TSchemaKind::kBook, "dbStreet");
  // Book tables start at choice 0, so the table index is itself the selector byte. The rows mix a
  // byte order mark, a repeated key, wrong types, text that is not JSON, an integer beyond 64
  // bits, a repeated record number, a lone surrogate and a CRLF ending.
  Seed("source", "problems",
       std::string(1, static_cast<char>(street)) +
           "\xEF\xBB\xBF{\"_nRec\":1,\"ID\":1,\"name\":\"a\",\"name\":\"b\"}\n"
           "{\"_nRec\":\"x\"}\nnot json\n[1,2]\n{\"_nRec\":99999999999999999999}\n"
           "{\"_nRec\":2,\"ID\":2,\"Childs\":[1,2,\"x\"],\"regionRec\":77}\n"
           "{\"_nRec\":2,\"ID\":-5,\"name\":\"\\u00e9\\ud800\",\"coordX\":1e9}\n"
           "{\"_nRec\":3,\"ID\":3,\"Childs\":null,\"mapRec\":{\"x\":1}}\r\n\n");
  std::string ids;
  // Each ID becomes four little-endian bytes: 999 gives E7 03 00 00, and -1 gives four FF bytes.
  for (int32_t id : {101, 105, 999, -1, 0, 7, 65535})
    for (int i = 0; i < 4; ++i)
      ids.push_back(static_cast<char>(static_cast<uint32_t>(id) >> (8 * i)));
  // Selectors 28 to 31 give kinds 0 to 3 by the target's byte % 4. The trailing "ab" leaves an
  // incomplete eighth ID after the seven whole ones.
  for (char kind = 28; kind < 32; ++kind)
    Seed("source", "ids" + std::to_string(kind % 4), kind + ids + "ab");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds REPO_ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  gOut = root + "/fuzz/corpus";
  zor::RegisterDirectoryClasses();
  orb::OpenTempContainer("");
  const std::string& scratch = zor::fuzz::ScratchDir();
  const std::string book = scratch + "/book", reference = scratch + "/reference";
  zor::fixture::WriteBook(book, &zor::fixture::FillFixtureBook);
  zor::fixture::WriteReference(reference, &zor::fixture::FillFixtureReference);
  const std::string emptyBook = scratch + "/empty_book", emptyReference = scratch + "/empty_ref";
  // The callback adds nothing, so this seed is just what WriteBook makes by itself.
  zor::fixture::WriteBook(emptyBook, [](zor::TvntContext&) {});
  zor::fixture::WriteReference(emptyReference, [](zor::TphContext&) {});

  ContainerSeeds(book, reference, scratch);
  Seed("book", "fixture", Joined(book));
  Seed("book", "empty", Joined(emptyBook));
  Seed("reference", "fixture", Joined(reference));
  Seed("reference", "empty", Joined(emptyReference));
  QuerySeeds();
  SourceSeeds(root);
  orb::CloseTempContainer();
  return 0;
}
