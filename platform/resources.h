#pragma once
// Resources embedded in the executable at build time (res/resources.cmake), found by type name
// and id as the program would find them in its own module.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct EmbeddedResource {
  const char16_t* type;  // named type, such as u"LABELS"
  int id;
  const unsigned char* data;
  std::size_t size;
};

// The generated table (defined by the pelmo_res library).
std::span<const EmbeddedResource> EmbeddedResources();

// The data of the resource with this type name and id; an empty span when there is none.
std::span<const std::uint8_t> FindResourceData(std::u16string_view type, int id);

}  // namespace platform
