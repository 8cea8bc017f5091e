#include "upgrade/update_server.h"

#include <mutex>

#ifndef PELMO_UPDATE_HOST
#error "PELMO_UPDATE_HOST must be defined by the build"
#endif

namespace upgrade {
namespace {

constexpr std::string_view kBuiltInHost = PELMO_UPDATE_HOST;

// The version check runs on the UI thread and the download on the worker, so the override is
// guarded even though it is normally set once before either runs.
std::mutex overrideMutex;
std::string overrideHost;

// The host may name its scheme; without one it is plain HTTP, as the stored servers expect.
std::string UrlFor(std::string_view path) {
  const std::string host = UpdateHost();
  const bool hasScheme = host.starts_with("https://") || host.starts_with("http://");
  return (hasScheme ? host : "http://" + host) + std::string(path);
}

}  // namespace

std::string UpdateHost() {
  std::lock_guard lock(overrideMutex);
  return overrideHost.empty() ? std::string(kBuiltInHost) : overrideHost;
}

void PointEngineAtHost(std::string_view host) {
  std::lock_guard lock(overrideMutex);
  overrideHost = host;
}

std::string ManifestUrl() {
  return UrlFor("/upgrade/zulp.xml");
}

std::string PackageUrl() {
  return UrlFor("/upgrade/zulp.zip");
}

}  // namespace upgrade
