#pragma once
// The update server: one host (with an optional ":port"), built into the program, shared by the
// version check and the package download.

#include <string>
#include <string_view>

namespace upgrade {

// "http://" + host + "/upgrade/zulp.xml": the manifest the server publishes.
std::string ManifestUrl();
// "http://" + host + "/upgrade/zulp.zip": the update package.
std::string PackageUrl();

// The host in use: the built-in one unless a test or the demo pointed the engine elsewhere.
std::string UpdateHost();

// Points the engine at another host, such as "127.0.0.1:8080". Only tests and the demo build call
// this; the installed program never takes a host from outside input. An empty host restores the
// built-in one. Safe from any thread.
void PointEngineAtHost(std::string_view host);

}  // namespace upgrade
