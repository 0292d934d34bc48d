// Page devices: the storage under a packet container, as numbered pages of
// a fixed size in memory or in a mapped file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

class TMapFile;

class TAbstractPageDevice {
 public:
  virtual ~TAbstractPageDevice() = default;
  bool CanWrite() const { return FCanWrite; }
  int32_t PageSize() const { return FPageSize; }

  virtual int32_t GetPageCount() = 0;
  virtual void SetPageCount(int32_t count) = 0;
  virtual uint8_t* GetPage(int32_t index) = 0;
  virtual void Flush() = 0;
  // Raises the read error when pages of the device could not be read since
  // it was opened (its file was cut short or its medium failed).
  virtual void CheckRead() {}
  // The backing file's name; empty for memory.
  virtual std::string FileName() const { return {}; }
  virtual void SetGrowStep(int64_t) {}
  // Called when the container on the device failed to open: a file that the
  // device created is removed again.
  virtual void Discard() {}

 protected:
  TAbstractPageDevice(bool canWrite, int32_t pageSize) : FCanWrite(canWrite), FPageSize(pageSize) {}
  bool FCanWrite;
  int32_t FPageSize;
};

// Pages in separately allocated buffers; always writable.
class TMemoryPageDevice : public TAbstractPageDevice {
 public:
  explicit TMemoryPageDevice(int32_t pageSize = 8192) : TAbstractPageDevice(true, pageSize) {}
  int32_t GetPageCount() override { return static_cast<int32_t>(FPages.size()); }
  void SetPageCount(int32_t count) override;
  uint8_t* GetPage(int32_t index) override;
  void Flush() override {}

 private:
  std::vector<std::unique_ptr<uint8_t[]>> FPages;
};

// Pages of a mapped file, page n at view + n * page size. On a read-only file
// GetPage reads bytes of the page and the byte after it first, so a page cut
// off the file raises the read error instead of being handed out.
// mode: access bits (mode & 3) 0 read-only, 1/2 read-write, 3 temporary (the
// name is a prefix; "00".."FF" is appended); bit 2 starts the file empty.
class TMapFilePageDevice final : public TAbstractPageDevice {
 public:
  TMapFilePageDevice(int32_t pageSize, int32_t mode, const std::string& fileName);
  ~TMapFilePageDevice() override;
  int32_t GetPageCount() override;
  void SetPageCount(int32_t count) override;
  uint8_t* GetPage(int32_t index) override;
  void Flush() override {}
  void CheckRead() override;
  std::string FileName() const override;
  void SetGrowStep(int64_t bytes) override;
  void Discard() override;

 private:
  std::unique_ptr<TMapFile> FFile;
};

}  // namespace orb
