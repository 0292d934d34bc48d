// Byte streams for scratch data: in memory, over a file, and over a file
// that is removed when the stream is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orb {

class TStream {
 public:
  virtual ~TStream() = default;
  // Read and Write move up to count bytes at the position and return how many moved.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* data, int32_t count) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() const { return FPosition; }
  void Seek(int64_t position) { FPosition = position < 0 ? 0 : position; }
  // Move exactly count bytes or raise the engine error.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* data, int32_t count);

 protected:
  int64_t FPosition = 0;
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* data, int32_t count) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;

 private:
  std::vector<uint8_t> FData;
};

class TFileStream : public TStream {
 public:
  // Creates the file anew (it must not exist), read-write and held alone.
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* data, int32_t count) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return FFileName; }

 protected:
  std::string FFileName;
  int FHandle = -1;
};

// A file stream whose file is removed when the stream is destroyed.
class TTempFileStream : public TFileStream {
 public:
  using TFileStream::TFileStream;
  ~TTempFileStream() override;
};

}  // namespace orb
