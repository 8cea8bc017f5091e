#include "platform/resources.h"

#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/system.h"

namespace platform {
namespace {

// The resource script (res/CMakeLists.txt) stores the header picture as the system's BITMAP kind
// and the text form of the dialog templates as DIALOGTEXT; every other type keeps its name.
const wchar_t* ResourceType(std::u16string_view type, std::u16string& storage) {
  if (type == u"BITMAP") return RT_BITMAP;
  storage = type == u"DIALOG" ? std::u16string(u"DIALOGTEXT") : std::u16string(type);
  return win32::Wide(storage);
}

}  // namespace

std::span<const std::uint8_t> FindResourceData(std::u16string_view type, int id) {
  if (id <= 0 || id > 0xFFFF) return {};
  std::u16string storage;
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), ResourceType(type, storage));
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  // Resource data lives as long as the module; it needs no release.
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace platform
