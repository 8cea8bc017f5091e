#include "platform/text.h"

namespace platform {

// The host's code page is UTF-8.
std::u16string AnsiToUtf16(std::string_view bytes) {
  return Utf8ToUtf16(bytes);
}

}  // namespace platform
