// A proxy that asks for a log-in, as a company's does: pelmo-test-server's "proxy" port answers
// 407 to a request without its Basic log-in, and writes down what each request carried. The
// system's proxy setting (the user's Internet Settings) points at it for the test. wine has no
// Windows logon to give a proxy (no NTLM), so the credentials the system would give come through
// SetProxyCredentialsForTesting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/system.h"
#include "test_server_ports.h"
#include "upgrade/http_client.h"

namespace {

namespace fs = std::filesystem;
using upgrade::HttpResult;

constexpr const wchar_t* kSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One value of the user's Internet Settings, set for the test and put back as it was.
class SettingFor {
 public:
  SettingFor(const wchar_t* name, DWORD type, const void* data, DWORD size) : name_(name) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD oldSize = 0;
    if (RegQueryValueExW(key_, name_, nullptr, &oldType_, nullptr, &oldSize) == ERROR_SUCCESS) {
      old_.emplace(oldSize);
      RegQueryValueExW(key_, name_, nullptr, &oldType_, old_->data(), &oldSize);
    }
    set_ =
        RegSetValueExW(key_, name_, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  }
  ~SettingFor() {
    if (key_ == nullptr) return;
    if (old_) {
      RegSetValueExW(key_, name_, 0, oldType_, old_->data(), static_cast<DWORD>(old_->size()));
    } else {
      RegDeleteValueW(key_, name_);
    }
    RegCloseKey(key_);
  }
  SettingFor(const SettingFor&) = delete;
  SettingFor& operator=(const SettingFor&) = delete;
  bool IsSet() const { return set_; }

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  DWORD oldType_ = 0;
  std::optional<std::vector<BYTE>> old_;
  bool set_ = false;
};

// Each line the proxy wrote down: "<target> <Proxy-Authorization> <Authorization>".
std::vector<std::string> ProxyRequests() {
  std::vector<std::string> lines;
  const char* ports = std::getenv("PELMO_TEST_SERVER_PORTS");
  if (ports == nullptr) return lines;
  std::ifstream in(std::string(ports) + ".proxy-requests");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Win32Proxy : public testing::Test {
 protected:
  void SetUp() override {
    const std::string proxy = testing_support::ServerHost("proxy");
    ASSERT_FALSE(proxy.empty()) << "pelmo-test-server is not running (PELMO_TEST_SERVER_PORTS)";
    const std::wstring server(proxy.begin(), proxy.end());
    const DWORD enable = 1;
    server_.emplace(L"ProxyServer", REG_SZ, server.c_str(),
                    static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    enable_.emplace(L"ProxyEnable", REG_DWORD, &enable, static_cast<DWORD>(sizeof enable));
    ASSERT_TRUE(server_->IsSet() && enable_->IsSet());
    std::error_code ignored;
    fs::remove(std::string(std::getenv("PELMO_TEST_SERVER_PORTS")) + ".proxy-requests", ignored);
  }
  void TearDown() override { upgrade::SetProxyCredentialsForTesting("", ""); }

  // A GET of `path` on a host that only the proxy knows; its log line goes to `err`.
  HttpResult Get(const std::string& path, std::string* body, std::string* err) {
    upgrade::HttpRequest request;
    request.url = "http://update.pelmo.example" + path;
    request.onBody = [body](std::string_view piece) {
      *body += piece;
      return true;
    };
    testing::internal::CaptureStderr();
    const HttpResult result = upgrade::HttpGet(request);
    *err = testing::internal::GetCapturedStderr();
    return result;
  }

 private:
  std::optional<SettingFor> server_;
  std::optional<SettingFor> enable_;
};

const std::string kLogIn = "Basic cGVsbW86cHJveHktc2VjcmV0";  // pelmo:proxy-secret
constexpr const char* kHost = "http://update.pelmo.example:80";

// What the proxy saw of the requests for `path`: a first without any log-in (the program's,
// which offers none), then WinINet's own with the log-in allowed, of which the last carries the
// proxy's log-in when `loggedIn`. None carries a log-in for the server.
void ExpectProxyRequests(const std::string& path, bool loggedIn) {
  const std::vector<std::string> requests = ProxyRequests();
  ASSERT_GE(requests.size(), 2u);
  ASSERT_LE(requests.size(), 3u);  // the program's, WinINet's without and with the log-in
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const bool last = i + 1 == requests.size();
    EXPECT_EQ(requests[i], kHost + path + " " + (last && loggedIn ? kLogIn : "-") + " -");
  }
}

// The first request offers no log-in to anyone; the proxy's 407 is answered by asking again with
// the user's credentials, silently.
TEST_F(Win32Proxy, ALogInTheProxyAsksForIsGiven) {
  upgrade::SetProxyCredentialsForTesting("pelmo", "proxy-secret");
  std::string body, err;
  EXPECT_EQ(Get("/upgrade/zulp.xml", &body, &err), HttpResult::Success) << err;
  EXPECT_NE(body.find("<VERSION>2.0</VERSION>"), std::string::npos) << body;
  EXPECT_EQ(err, "");
  ExpectProxyRequests("/upgrade/zulp.xml", true);
}

// The server behind the proxy asks for a log-in of its own: it gets none, and the 401 fails the
// transfer with its log line.
TEST_F(Win32Proxy, AServerAskingForALogInGetsNone) {
  upgrade::SetProxyCredentialsForTesting("pelmo", "proxy-secret");
  std::string body, err;
  EXPECT_EQ(Get("/upgrade/private", &body, &err), HttpResult::ErrorStatus);
  EXPECT_EQ(body, "");
  EXPECT_EQ(err, "pelmo-upgrader: GET http://update.pelmo.example/upgrade/private: HTTP 401\n");
  ExpectProxyRequests("/upgrade/private", true);
}

// Without credentials to give (wine's own case), the proxy's second 407 fails the transfer; the
// request is not made again.
TEST_F(Win32Proxy, NoLogInToGiveFailsWithTheProxysStatus) {
  std::string body, err;
  EXPECT_EQ(Get("/upgrade/zulp.xml", &body, &err), HttpResult::ErrorStatus);
  EXPECT_EQ(err, "pelmo-upgrader: GET http://update.pelmo.example/upgrade/zulp.xml: HTTP 407\n");
  ExpectProxyRequests("/upgrade/zulp.xml", false);
}

}  // namespace
