// The network limits in force and the tests' certificate authority: one store for both hosts'
// HTTP set-ups, read at the start of every transfer.

#include <mutex>
#include <string>

#include "upgrade/http_client.h"

namespace upgrade {

namespace {

std::mutex limitsMutex;
NetworkLimits limits;
std::string testCaFile;

}  // namespace

void SetNetworkLimitsForTesting(const NetworkLimits& replacement) {
  std::lock_guard lock(limitsMutex);
  limits = replacement;
}

NetworkLimits CurrentNetworkLimits() {
  std::lock_guard lock(limitsMutex);
  return limits;
}

void TrustCertificateAuthorityForTesting(const std::string& caFile) {
  std::lock_guard lock(limitsMutex);
  testCaFile = caFile;
}

std::string TestCertificateAuthority() {
  std::lock_guard lock(limitsMutex);
  return testCaFile;
}

}  // namespace upgrade
