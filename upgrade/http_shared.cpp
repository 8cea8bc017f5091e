#include "upgrade/http_shared.h"

#include "upgrade/http_client.h"

namespace upgrade {

bool IsSuccessStatus(long status) {
  return status >= 200 && status <= 299 && status != 206;
}

std::string UserAgentOf(std::string_view path) {
  std::string name(path);
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

const std::string& UserAgent() {
  static const std::string agent = UserAgentOf(ProgramPath());
  return agent;
}

}  // namespace upgrade
