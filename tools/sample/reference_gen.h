// The reference base source (info) of the sample city: countries with their
// calling codes, states and towns with their codes, tariff zones, post
// offices with towns, kinds, parents and old codes, the capital's post
// streets with their houses, and the photographs of buildings.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/sample/city.h"

namespace zor::sample {

// Writes infoDir/*.jsonl (created when missing). Throws std::runtime_error.
void WriteReferenceSource(const TCity& city, uint64_t seed, const std::filesystem::path& infoDir);

// The photographs of the dbFoto records that have pictures: fotoDir/<Id>.jpg
// and <Id>-2.jpg, <Id>-3.jpg, ... Throws std::runtime_error.
void DrawPhotos(const TCity& city, uint64_t seed, const std::filesystem::path& fotoDir);

}  // namespace zor::sample
