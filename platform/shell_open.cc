#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "platform/cp1251.h"

namespace zor {

namespace {

constexpr std::string_view kFilePrefix = "file:";

QString FromCp1251(std::string_view text) {
  return QString::fromStdString(Cp1251ToUtf8(text));
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The URL of prefix + text, built as data and never handed to a shell; an
// empty or invalid one gives an empty QUrl.
QUrl BuildUrl(const std::string& text, const std::string& prefix) {
  if (LowerCp1251(prefix) == kFilePrefix) {
    // A local file: its name may hold any character but NUL, each encoded
    // into the URL. Relative names are taken from the current folder.
    if (text.empty() || text.find('\0') != std::string::npos) return {};
    return QUrl::fromLocalFile(QFileInfo(FromCp1251(text)).absoluteFilePath());
  }
  // Addresses come from the books' records: blanks around them are no part
  // of the address; anything else a valid URL cannot hold makes it invalid.
  const std::string_view address = TrimBlanks(text);
  if (address.empty()) return {};
  QUrl url(FromCp1251(prefix) + FromCp1251(address), QUrl::StrictMode);
  if (!url.isValid()) return {};
  return url;
}

}  // namespace

bool ShellOpen(QWidget* /*window*/, const std::string& text, const std::string& prefix) {
  // The desktop opens the URL in its own window; no owner window is needed.
  const QUrl url = BuildUrl(text, prefix);
  if (url.isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

std::string ShellOpenUrl(const std::string& text, const std::string& prefix) {
  const QUrl url = BuildUrl(text, prefix);
  if (url.isEmpty()) return {};
  return url.toEncoded().toStdString();
}

}  // namespace zor
