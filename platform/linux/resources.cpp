/*
 * Finds an embedded resource by type and id through a linear scan, answering an empty span when
 * none matches.
 */
#include "platform/resources.h"

namespace platform {

std::span<const std::uint8_t> FindResourceData(std::u16string_view type, int id) {
  for (const auto& resource : EmbeddedResources()) {
    if (resource.id == id && type == resource.type) {
      return {resource.data, resource.size};
    }
  }
  return {};
}

}  // namespace platform
