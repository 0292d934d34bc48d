// Per-user settings in place of the registry: one INI-format file in the
// user's configuration folder (XDG_CONFIG_HOME, else ~/.config), with a
// section per key path ("\Software\Vantor\ZOR" and below) and the same value
// names and meanings. Values are code page 1251 text.
#pragma once

#include <string>

namespace zor {

// Roots; only the current user's exists here.
enum : int { rkCurrentUser = 1 };
// Modes: 0 read, 1 read (the key may be created), 2 write value under name
// and answer "Ok".
enum : int { rmRead = 0, rmReadCreate = 1, rmWrite = 2 };

// Reads or writes one string value; a key that cannot be opened (or a
// failed write) leaves result empty.
void RegistryString(const std::string& key, const std::string& name, const std::string& value,
                    std::string& result, int root = rkCurrentUser, int mode = rmRead);

// The settings file (for tests: ZOR_SETTINGS_FILE overrides the location).
std::string SettingsFilePath();

}  // namespace zor
