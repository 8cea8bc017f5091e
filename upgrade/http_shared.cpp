/*
 * Shared pieces of both hosts' HTTP set-ups: which statuses count as success or redirect, whether
 * a redirect may be followed, the log's wording for a stalled, slow or unfinished answer, and a
 * user agent taken from the program's file name. UserAgent reads the program path once and keeps
 * the result for the process.
 */
#include "upgrade/http_shared.h"

#include "upgrade/http_client.h"

namespace upgrade {

bool IsSuccessStatus(long status) {
  return status >= 200 && status <= 299 && status != 206;
}

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

// Whether `url` begins with `scheme` (lower case, with "://"), in any case: schemes are not
// case-sensitive.
bool HasScheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // Only the URL is lowered; `scheme` is compared as given, so callers must pass it in lower
    // case.
    const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::string RedirectRefusal(std::string_view from, std::string_view to) {
  const bool secure = HasScheme(from, "https://");
  if (HasScheme(to, "https://")) return {};
  if (HasScheme(to, "http://")) {
    if (!secure) return {};
    return "redirected to " + std::string(to) + ", plain HTTP, which a secure request never takes";
  }
  return "redirected to " + std::string(to) + ", which is no http:// or https:// address";
}

std::string StallWords(long stallSeconds) {
  return "the server sent nothing for " + std::to_string(stallSeconds) + " s";
}

std::string SlowWords(long bytesPerSecond, long stallSeconds) {
  return "slower than " + std::to_string(bytesPerSecond) + " bytes/s over " +
         std::to_string(stallSeconds) + " s";
}

std::string BoundWords(long boundedTotalSeconds) {
  return "no whole answer within " + std::to_string(boundedTotalSeconds) + " s";
}

std::string UserAgentOf(std::string_view path) {
  std::string name(path);
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // "/opt/.profile" keeps ".profile" as the dot is at 0; "a/b.tar.gz" gives "b.tar", as only the
  // last extension goes.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

const std::string& UserAgent() {
  // Built on the first call only; an empty program path gives an empty agent.
  static const std::string agent = UserAgentOf(ProgramPath());
  return agent;
}

}  // namespace upgrade
