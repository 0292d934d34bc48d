// Fuzz target: the input as a container file. The first byte chooses the
// signature the container is opened with (0 a book's, 1 the reference base's,
// else the built-in one); the rest is the file. It is opened read-only through
// the mapped-file page device, and every page, packet, parameter, and the
// virtual files and bit arrays that parameters and packets may name are read.
// Any outcome but the engine error is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/orb_error.h"
#include "engine/storage/packet_container.h"
#include "engine/storage/page_device.h"
#include "engine/storage/virtual_file.h"
#include "engine/tables/bit_array.h"
#include "fuzz/fuzz_util.h"
#include "platform/cp1251.h"

namespace {

using namespace orb;

// Work bounds that keep one input in milliseconds.
constexpr int32_t kMaxFileBytes = 1 << 20;  // read of one virtual file
constexpr size_t kMaxOpenedPackets = 48;    // packets also tried as virtual files
constexpr int32_t kMaxListed = 4096;        // members listed of one bit array

volatile uint8_t gSink;

template <class F>
void Try(F&& f) {
  try {
    f();
  } catch (const EOrbError&) {
    // The engine's error is the expected answer to damaged bytes.
  }
}

void ReadVirtualFile(TAbstractPacketContainer& c, int32_t address) {
  Try([&] {
    OrbPtr<TVirtualFileV02> file = c.OpenVirtualFile(address);
    const int32_t size = file->Size();
    std::vector<uint8_t> buffer(8192);
    for (int32_t at = 0; at < std::min(size, kMaxFileBytes); at += 8192) {
      file->Read(at, buffer.data(), std::min<int32_t>(8192, size - at));
      gSink = gSink + buffer[0];
    }
    for (int32_t i : {-1, 0, 1, size / 8, size / 4 - 1, size / 4})
      Try([&] { gSink = gSink + static_cast<uint8_t>(file->GetInt(i)); });
    Try([&] { gSink = gSink + static_cast<uint8_t>(file->ReadStr(0).size()); });
    Try([&] { file->Read(size - 1, buffer.data(), 2); });  // past the end
  });
}

void ReadBitArray(TAbstractPacketContainer& c, int32_t address) {
  Try([&] {
    OrbPtr<TOrbObject> object = c.OpenBitArray(address);
    auto* bits = dynamic_cast<TAbstractBitArray*>(object.get());
    if (!bits) return;
    gSink = gSink + static_cast<uint8_t>(bits->Count());
    std::vector<int32_t> members(static_cast<size_t>(kMaxListed));
    const int32_t n = bits->ListBits(members.data(), kMaxListed);
    for (int32_t i = 0; i < n; i += 1 + i / 8) gSink = gSink + bits->Get(members[i]);
    gSink = gSink + static_cast<uint8_t>(bits->First());
    gSink = gSink + bits->Get(0) + bits->Get(kMaxBitNumber);
  });
}

void Walk(TPacketContainerV01& c) {
  for (int32_t i = -1; i <= 256; ++i)
    Try([&] { gSink = gSink + static_cast<uint8_t>(c.GetParam(i)); });

  std::vector<int32_t> found;
  for (int32_t page = 0; page <= c.PageCount(); ++page) {
    Try([&] { gSink = gSink + static_cast<uint8_t>(c.PageUsed(page) + c.PageTag(page)); });
    bool whole = false;
    Try([&] { whole = c.PageTag(page) == kTagWholePage; });
    const int32_t first = whole ? kWholePageSlot - 1 : 0, last = whole ? 2047 : kMaxSharedSlot + 1;
    for (int32_t slot = first; slot <= last; slot += (slot < 64 || slot > 2030) ? 1 : 61) {
      const int32_t address = page * 2048 + slot;
      Try([&] {
        TPacketLock lock(&c, address, false);
        if (lock.Length() <= 0) return;
        for (int32_t i = 0; i < lock.Length(); i += 509) gSink = gSink + lock.Data()[i];
        gSink = gSink + lock.Data()[lock.Length() - 1];
        found.push_back(address);
      });
    }
  }

  std::vector<uint8_t> buffer(kPageSize);
  for (size_t i = 0; i < found.size(); ++i) {
    Try([&] { c.ReadPacket(found[i], kPageSize, buffer.data()); });
    if (i < kMaxOpenedPackets) {
      ReadVirtualFile(c, found[i]);
      ReadBitArray(c, found[i]);
    }
  }
  for (int32_t i = 0; i < 256; ++i) {
    int32_t address = 0;
    Try([&] { address = c.GetParam(i); });
    if (address == 0) continue;
    ReadVirtualFile(c, address);
    ReadBitArray(c, address);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zor::fuzz::InitEngine();
  if (size == 0) return 0;
  static const std::string kSignatures[2] = {zor::Utf8ToCp1251("База ЗОР"),
                                             zor::Utf8ToCp1251("База дополнений для ЗОР")};
  const int64_t before = zor::fuzz::TempBytesInUse();
  const std::string path = zor::fuzz::ScratchDir() + "/container.db";
  zor::fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  TContainerList list(data[0] < 2 ? kSignatures[data[0]] : std::string());
  Try([&] {
    TPacketContainerV01 c(1, std::make_unique<TMapFilePageDevice>(kPageSize, 0, path), &list);
    Walk(c);
  });
  zor::fuzz::CheckTempReleased(before, "the container");
  return 0;
}
