// readme.doc: the help document, in Russian, in a format office suites open
// under that name.
#pragma once

#include <filesystem>

namespace zor::sample {

void WriteHelpDoc(const std::filesystem::path& file);

}  // namespace zor::sample
