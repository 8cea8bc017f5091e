#pragma once
// The update server of the tests under wine: pelmo-test-server, a Linux program that ctest starts
// before these tests (fixture update_server). It answers in one way per port; the ports file
// named by PELMO_TEST_SERVER_PORTS lists "<way> <port>", and PELMO_TEST_PACKAGE names the
// package it serves.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testing_support {

// "127.0.0.1:<port>" of the server answering in `way` ("good", "status404", ...); empty when
// the server is not running.
inline std::string ServerHost(std::string_view way) {
  const char* ports = std::getenv("PELMO_TEST_SERVER_PORTS");
  if (ports == nullptr) return {};
  std::ifstream in(ports);
  std::string name, port;
  while (in >> name >> port) {
    if (name == way) return "127.0.0.1:" + port;
  }
  return {};
}

// The bytes of the package the server serves.
inline std::string ServedPackage() {
  const char* path = std::getenv("PELMO_TEST_PACKAGE");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testing_support
