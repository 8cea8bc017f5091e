/*
 * Loads one STRING resource by id as UTF-16 text, dropping its trailing line breaks.
 */
#include "framework/core/string_resource.h"

#include <string_view>

#include "platform/resources.h"
#include "platform/text.h"

bool LoadStringResource(UINT id, std::u16string& out) {
  out.clear();
  auto data = platform::FindResourceData(u"STRING", static_cast<int>(id));
  if (data.empty()) return false;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  out = platform::Utf8ToUtf16(text);
  return true;
}
