#pragma once
// The update server: one host (with an optional ":port"), built into the program, shared by the
// version check and the package download. The host may start with "https://": both are then
// fetched over HTTPS, with the server's certificate checked against the system's trusted store.

#include <string>
#include <string_view>

namespace upgrade {

// "http://" + host + "/upgrade/zulp.xml" (or the host's own "https://"): the manifest the server
// publishes.
std::string ManifestUrl();
// "http://" + host + "/upgrade/zulp.zip" (or the host's own "https://"): the update package.
std::string PackageUrl();

// The host in use: the built-in one unless a test or the demo pointed the engine elsewhere.
std::string UpdateHost();

// Points the engine at another host, such as "127.0.0.1:8080" or "https://127.0.0.1:8443". Only
// tests and the demo build call this; the installed program never takes a host from outside input.
// An empty host restores the built-in one. Safe from any thread.
void PointEngineAtHost(std::string_view host);

}  // namespace upgrade
