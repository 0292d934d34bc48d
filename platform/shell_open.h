// Opening a document or address with the desktop's default handler.
#pragma once

#include <string>

class QWidget;

namespace zor {

// The URL prefix + text (code page 1251) as data: the text is never passed
// through a shell. False when it is empty or the desktop refuses it.
bool ShellOpen(QWidget* window, const std::string& text, const std::string& prefix);

// The URL ShellOpen hands to the desktop: "file:" prefixes give a local
// file URL, others are parsed as given; an invalid URL gives "".
std::string ShellOpenUrl(const std::string& text, const std::string& prefix);

}  // namespace zor
