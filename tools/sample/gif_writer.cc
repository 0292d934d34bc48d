/*
 * Encodes 8-bit pictures as GIF files through giflib. WriteGifInPalette first maps a picture onto
 * a colour table and hands the result to WriteGif, which checks size and table, opens the file and
 * writes it row by row. Failures are thrown as exceptions; on the way out two guards close the
 * giflib handle and delete the unfinished file. The file is kept only once closing it has
 * succeeded.
 */
#include "tools/sample/gif_writer.h"

#include <gif_lib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zor::sample {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
  throw std::runtime_error(file.string() + ": " + what);
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  // giflib returns null for a code it does not know, which must not reach std::string.
  return text != nullptr ? text : "GIF error " + std::to_string(code);
}

// Closes the handle when an exception leaves WriteGif. The close error is dropped, because the
// first failure is already being reported.
struct TGifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

struct TMapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Removes the file it was armed for unless Keep() was called: a failed
// write leaves no half-written picture.
class TPartialFile {
 public:
  explicit TPartialFile(const std::filesystem::path& file) : FFile(file) {}
  ~TPartialFile() {
    if (FArmed) {
      std::error_code ignored;
      // The overload with an error code does not throw, which matters in a destructor that may run
      // while an exception is in flight.
      std::filesystem::remove(FFile, ignored);
    }
  }
  void Arm() { FArmed = true; }
  void Keep() { FArmed = false; }

 private:
  std::filesystem::path FFile;
  bool FArmed = false;
};

}  // namespace

void WriteGif(const QImage& picture, const std::filesystem::path& file) {
  if (picture.format() != QImage::Format_Indexed8) Fail(file, "the picture is not 8-bit indexed");
  const int width = picture.width();
  const int height = picture.height();
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    Fail(file, "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                   " does not fit a GIF file");
  }
  const QList<QRgb> table = picture.colorTable();
  if (table.isEmpty() || table.size() > 256) Fail(file, "the colour table is empty or too long");
  // GIF colour tables hold a power of two entries, at least two.
  int entries = 2;
  // Five colours give 8 entries and 3 bits, 256 give 256 and 8, and a single colour still gives 2
  // and 1. Entries beyond the table stay black.
  int bits = 1;
  while (entries < table.size()) {
    entries *= 2;
    ++bits;
  }
  std::vector<GifColorType> colours(static_cast<size_t>(entries), GifColorType{0, 0, 0});
  for (qsizetype i = 0; i < table.size(); ++i) {
    colours[static_cast<size_t>(i)] = GifColorType{static_cast<GifByteType>(qRed(table[i])),
                                                   static_cast<GifByteType>(qGreen(table[i])),
                                                   static_cast<GifByteType>(qBlue(table[i]))};
  }
  std::unique_ptr<ColorMapObject, TMapFreer> map(GifMakeMapObject(entries, colours.data()));
  if (!map) Fail(file, "out of memory");

  // Declared before gif so that it is destroyed after it: the file is closed first and removed
  // then. It is armed only once the file has been opened, so an earlier failure deletes nothing.
  TPartialFile partial(file);
  int error = 0;
  std::unique_ptr<GifFileType, TGifCloser> gif(
      EGifOpenFileName(file.string().c_str(), false, &error));
  if (!gif) Fail(file, "cannot create the file: " + GifError(error));
  partial.Arm();
  // The colour table goes in as the global one; the null map of the image means it has no table of
  // its own.
  if (EGifPutScreenDesc(gif.get(), width, height, bits, 0, map.get()) == GIF_ERROR ||
      EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) {
    Fail(file, GifError(gif->Error));
  }
  // giflib masks the line in place, so each row goes through a copy.
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  // This is the highest valid index, not the number of colours: 256 would not fit the byte type,
  // 255 does. Testing against it also rejects pixels that would land in the padding entries.
  const auto count = static_cast<GifPixelType>(table.size() - 1);
  for (int y = 0; y < height; ++y) {
    const uchar* row = picture.constScanLine(y);
    for (int x = 0; x < width; ++x) {
      if (row[x] > count) {
        Fail(file, "pixel " + std::to_string(x) + "," + std::to_string(y) +
                       " has no colour in the table");
      }
      line[static_cast<size_t>(x)] = row[x];
    }
    if (EGifPutLine(gif.get(), line.data(), width) == GIF_ERROR) Fail(file, GifError(gif->Error));
  }
  // Ownership is given up first so that the guard does not close the handle a second time. Closing
  // writes the end of the file, so an error here counts as a failed write and the file, still
  // armed, is removed.
  GifFileType* done = gif.release();
  if (EGifCloseFile(done, &error) == GIF_ERROR) Fail(file, GifError(error));
  partial.Keep();
}

void WriteGifInPalette(const QImage& picture, const QList<QRgb>& palette,
                       const std::filesystem::path& file) {
  // The table is checked here because the lookup is built from it before WriteGif gets to test
  // anything.
  if (palette.isEmpty() || palette.size() > 256)
    Fail(file, "the colour table is empty or too long");
  WriteGifInPalette(picture, TNearestColour(palette), file);
}

void WriteGifInPalette(const QImage& picture, const TNearestColour& palette,
                       const std::filesystem::path& file) {
  if (picture.isNull()) Fail(file, "the picture is empty");
  WriteGif(palette.Convert(picture), file);
}

}  // namespace zor::sample
