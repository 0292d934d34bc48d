// The advert pictures: ADVERT/<book digit><first two digits of the padded
// ID>/<rest>.gif per advert firm, and the defaults zor0.gif .. zor2.gif.
#pragma once

#include <filesystem>
#include <vector>

#include "tools/sample/books.h"

namespace zor::sample {

void DrawAdverts(const std::vector<TAdvertFirm>& adverts, const std::filesystem::path& advertDir);

}  // namespace zor::sample
