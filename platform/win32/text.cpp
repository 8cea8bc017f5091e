#include "platform/text.h"

#include <climits>

#include "platform/win32/system.h"

namespace platform {

// The system's ANSI code page (CP_ACP): 1252 on Western systems, 932 on Japanese ones. Without
// MB_ERR_INVALID_CHARS the system replaces a byte that does not decode by U+FFFD.
std::u16string AnsiToUtf16(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return std::u16string(bytes.size(), u'\uFFFD');
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()),
                      units);
  return out;
}

}  // namespace platform
