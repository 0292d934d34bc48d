// GIF files through giflib, from 8-bit pictures.
#pragma once

#include <QImage>
#include <filesystem>

#include "tools/sample/map_palette.h"

namespace zor::sample {

// Writes an indexed (QImage::Format_Indexed8) picture with its colour table
// as a GIF file. Throws std::runtime_error naming the file.
void WriteGif(const QImage& picture, const std::filesystem::path& file);

// Converts any picture to the colour table given (nearest colours, no
// dithering) and writes it.
void WriteGifInPalette(const QImage& picture, const QList<QRgb>& palette,
                       const std::filesystem::path& file);
// The same with a prepared lookup (saves building it for every picture).
void WriteGifInPalette(const QImage& picture, const TNearestColour& palette,
                       const std::filesystem::path& file);

}  // namespace zor::sample
