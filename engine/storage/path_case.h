// Finding files whose names differ only in letter case: media copied from
// another system keep any case ("ZOR0.DB1" for "zor0.db1").
#pragma once

#include <string>

namespace orb {

// The path of an existing file or folder whose components equal those of
// `path` up to ASCII letter case; an exact match of a component is preferred,
// else the first case-insensitive match in byte order. When some component
// has no match, `path` itself is returned unchanged.
std::string FindNoCase(const std::string& path);

}  // namespace orb
