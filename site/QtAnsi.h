#pragma once

#include <QString>
#include <string>

#include "platform/AnsiText.h"

namespace qel {

// The program's single-byte text shown in Qt, and Qt's text taken back.
inline QString ToQString(const std::string& ansi) {
  return QString::fromStdString(plat::AnsiToUtf8(ansi));
}
inline std::string FromQString(const QString& text) { return plat::Utf8ToAnsi(text.toStdString()); }

}  // namespace qel
