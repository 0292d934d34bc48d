// The advert pictures: ADVERT/<book digit><first two digits of the padded
// ID>/<rest>.gif per advert firm, and the defaults zor0.gif .. zor2.gif.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sample/books.h"

namespace zor::sample {

// Draws a banner for every advert firm (firms listed twice, under several
// rubrics, get one picture) and the publisher's default banners. Needs a
// QGuiApplication and a font with Cyrillic letters. Throws std::runtime_error.
void DrawAdverts(const std::vector<TAdvertFirm>& adverts, const std::filesystem::path& advertDir);

// The picture of an advert inside the advert folder, as the search window
// names it, with '/' between folder and file: the ID padded with zeros to 6
// digits (cut to 6 when longer), then the picture number when not 0; the
// book digit and the first two characters make the folder, the rest the
// file. Book 1, ID 42, picture 3 gives "100/00423.gif".
std::string AdvertPictureName(int32_t book, uint32_t id, uint32_t imageNo);

}  // namespace zor::sample
