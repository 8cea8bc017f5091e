#pragma once
// The framework's UTF-16 texts as Qt's strings and back.

#include <QString>
#include <string>
#include <string_view>

namespace framework::qt {

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string FromQString(const QString& text) {
  return text.toStdU16String();
}

}  // namespace framework::qt
