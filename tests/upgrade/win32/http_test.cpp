// The WinINet transfers against a real server (pelmo-test-server on 127.0.0.1), one for each way
// a server can fail the client: what HttpGet answers, and what of the body it hands on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "network_limits_override.h"
#include "test_server_ports.h"
#include "upgrade/http_client.h"
#include "upgrade/version_check.h"

namespace {

using upgrade::HttpResult;
using upgrade::NetworkLimits;

using testing_support::Limits;

enum class Body { None, Manifest, Package, UpToTheCap };

struct TransferCase {
  const char* name;
  const char* way;
  const char* file;  // "zulp.xml" (fetched as the version check does) or "zulp.zip"
  std::uint64_t maxBodyBytes;
  std::function<void(NetworkLimits&)> limits;
  HttpResult result;
  Body body;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr std::uint64_t kPackageCap = std::uint64_t{4} << 30;
constexpr std::uint64_t kLoweredCap = 1024 * 1024;
// A window of 2 s for the speed floor (1 KiB/s) and the receive time-out.
const auto kQuickStall = [](NetworkLimits& l) { l.stallSeconds = 2; };

const TransferCase kTransferCases[] = {
    {"manifest",
     "good",
     "zulp.xml",
     upgrade::kMaxManifestBytes,
     {},
     HttpResult::Success,
     Body::Manifest},
    {"package", "good", "zulp.zip", kPackageCap, {}, HttpResult::Success, Body::Package},
    {"manifest 404",
     "status404",
     "zulp.xml",
     upgrade::kMaxManifestBytes,
     {},
     HttpResult::ErrorStatus,
     Body::None},
    {"package 404", "status404", "zulp.zip", kPackageCap, {}, HttpResult::ErrorStatus, Body::None},
    {"manifest 500",
     "status500",
     "zulp.xml",
     upgrade::kMaxManifestBytes,
     {},
     HttpResult::ErrorStatus,
     Body::None},
    {"package 500", "status500", "zulp.zip", kPackageCap, {}, HttpResult::ErrorStatus, Body::None},
    {"manifest over the cap",
     "bigmanifest",
     "zulp.xml",
     upgrade::kMaxManifestBytes,
     {},
     HttpResult::TooLarge,
     Body::UpToTheCap},
    // Announced over the cap: refused before any of the body is handed on.
    {"announced over the cap",
     "oversized",
     "zulp.zip",
     kPackageCap,
     {},
     HttpResult::TooLarge,
     Body::None},
    {"endless body",
     "endless",
     "zulp.zip",
     kLoweredCap,
     {},
     HttpResult::TooLarge,
     Body::UpToTheCap},
    {"cut off", "short", "zulp.zip", kPackageCap, {}, HttpResult::TransferFailed, Body::UpToTheCap},
    {"silent manifest", "stall", "zulp.xml", upgrade::kMaxManifestBytes,
     [](NetworkLimits& l) {
       l.stallSeconds = 2;
       l.boundedTotalSeconds = 3;
     },
     HttpResult::TransferFailed, Body::None},
    {"stalled package", "stall", "zulp.zip", kPackageCap, kQuickStall, HttpResult::TransferFailed,
     Body::UpToTheCap},
    // 8 bytes a second: the whole package would take more than half an hour.
    {"trickle", "trickle", "zulp.zip", kPackageCap, kQuickStall, HttpResult::TransferFailed,
     Body::UpToTheCap},
};

class Win32Transfer : public testing::TestWithParam<TransferCase> {};

TEST_P(Win32Transfer, AnswersAndHandsOnOnlyWhatItShould) {
  const TransferCase& c = GetParam();
  const std::string host = testing_support::ServerHost(c.way);
  ASSERT_FALSE(host.empty()) << "pelmo-test-server is not running (PELMO_TEST_SERVER_PORTS)";
  const std::string package = testing_support::ServedPackage();
  ASSERT_FALSE(package.empty());
  Limits limits(c.limits);

  std::string body;
  upgrade::HttpRequest request;
  request.url = "http://" + host + "/upgrade/" + c.file;
  request.maxBodyBytes = c.maxBodyBytes;
  request.boundedTotalTime = std::string(c.file) == "zulp.xml";
  request.onBody = [&](std::string_view piece) {
    body += piece;
    return true;
  };
  EXPECT_EQ(upgrade::HttpGet(request), c.result);
  switch (c.body) {
    case Body::None:
      EXPECT_EQ(body, "");
      break;
    case Body::Manifest:
      EXPECT_NE(body.find("<VERSION>2.0</VERSION>"), std::string::npos) << body;
      break;
    case Body::Package:
      EXPECT_EQ(body, package);
      break;
    case Body::UpToTheCap:
      EXPECT_LE(body.size(), c.maxBodyBytes);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Transfer, testing::ValuesIn(kTransferCases));

// The bar's notifications during a good transfer: the announced total, and bytes so far that
// end at it.
TEST(Win32TransferProgress, EndsAtTheAnnouncedTotal) {
  const std::string host = testing_support::ServerHost("good");
  ASSERT_FALSE(host.empty());
  const std::uint64_t size = testing_support::ServedPackage().size();
  std::optional<std::uint64_t> lastSoFar, lastTotal;
  upgrade::HttpRequest request;
  request.url = "http://" + host + "/upgrade/zulp.zip";
  request.onProgress = [&](std::uint64_t soFar, std::uint64_t total) {
    if (lastSoFar) {
      EXPECT_GE(soFar, *lastSoFar);
    }
    lastSoFar = soFar;
    lastTotal = total;
  };
  EXPECT_EQ(upgrade::HttpGet(request), HttpResult::Success);
  EXPECT_EQ(lastSoFar, size);
  EXPECT_EQ(lastTotal, size);
}

// A stop from another thread while the server holds the transfer, with the real limits (a
// minute's stall window): HttpGet ends as stopped within a second or so (2 s allowed), also while
// the send waits for headers or a read for bytes that do not come.
struct StopCase {
  const char* name;
  const char* way;
  const char* file;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

const StopCase kStopCases[] = {
    {"silent before the headers", "stall", "zulp.xml"},
    {"stalled at half the package", "stall", "zulp.zip"},
    {"trickling", "trickle", "zulp.zip"},
};

class Win32TransferStop : public testing::TestWithParam<StopCase> {};

TEST_P(Win32TransferStop, EndsTheTransferAtOnce) {
  const std::string host = testing_support::ServerHost(GetParam().way);
  ASSERT_FALSE(host.empty()) << "pelmo-test-server is not running (PELMO_TEST_SERVER_PORTS)";
  upgrade::TransferStop stop;
  upgrade::HttpRequest request;
  request.url = "http://" + host + "/upgrade/" + GetParam().file;
  request.stop = &stop;
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stoppedAt = std::chrono::steady_clock::now();
    stop.Stop();
  });
  const HttpResult result = upgrade::HttpGet(request);
  const auto endedAt = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_EQ(result, HttpResult::Stopped);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - stoppedAt).count(),
            2000);
}

INSTANTIATE_TEST_SUITE_P(Table, Win32TransferStop, testing::ValuesIn(kStopCases));

}  // namespace
