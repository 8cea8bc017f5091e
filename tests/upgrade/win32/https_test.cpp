// HTTPS over WinINet against pelmo-test-server's TLS ports, whose certificates
// tests/windows/make_certificates.sh made for this run. The test authority is put into the
// Root store of the user (the wine prefix's), as an administrator would put a company's, and
// taken out again at the end; the program itself has no seam for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/system.h"
#include "test_server_ports.h"
#include "upgrade/http_client.h"
// The certificate store's declarations build on those of <windows.h>.
#include <wincrypt.h>

namespace {

using upgrade::HttpResult;

// The test authority in the user's Root store while the tests run.
class TrustedAuthority : public testing::Environment {
 public:
  void SetUp() override {
    const char* folder = std::getenv("PELMO_TEST_CERTIFICATES");
    ASSERT_NE(folder, nullptr) << "no certificates (PELMO_TEST_CERTIFICATES)";
    std::ifstream in(std::string(folder) + "\\authority.der", std::ios::binary);
    const std::vector<BYTE> der{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    ASSERT_FALSE(der.empty());
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store_, nullptr) << GetLastError();
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added_))
        << GetLastError();
    // Written to the registry now: other handles on the store (the chain engine's) read it there.
    ASSERT_TRUE(CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr)) << GetLastError();
  }
  void TearDown() override {
    if (added_ != nullptr) CertDeleteCertificateFromStore(added_);  // frees the context too
    if (store_ != nullptr) {
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      CertCloseStore(store_, 0);
    }
  }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

[[maybe_unused]] testing::Environment* const authority =
    testing::AddGlobalTestEnvironment(new TrustedAuthority);

struct TlsCase {
  const char* name;
  const char* way;
  HttpResult result;
  // How the log line goes on after "GET <url>: " (WinINet's code in the program's own words
  // where wine has none), and how it ends; both empty for a success.
  const char* cause;
  const char* ending;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
  *out << c.name;
}

const TlsCase kTlsCases[] = {
    {"valid", "tls", HttpResult::Success, "", ""},
    {"redirect to another https address", "tlsredirect", HttpResult::Success, "", ""},
    {"expired", "tlsexpired", HttpResult::TransferFailed, "", "(12037)"},
    {"wrong host", "tlsmisnamed", HttpResult::TransferFailed, "", "(12038)"},
    {"self-signed", "tlsselfsigned", HttpResult::TransferFailed,
     "the server's certificate is vouched for by no trusted authority", "(12045)"},
    {"redirect to plain http", "tlsdowngrade", HttpResult::TransferFailed, "redirected to http://",
     ", plain HTTP, which a secure request never takes"},
};

class Win32Https : public testing::TestWithParam<TlsCase> {};

// Both files come over TLS from a server whose certificate the Root store vouches for, for the
// host asked for and within its validity; a redirect takes them only to another such server.
// Anything else fails, with its log line, before any byte of the answer is handed on.
TEST_P(Win32Https, OnlyAVouchedForServerIsTalkedTo) {
  const TlsCase& c = GetParam();
  const std::string host = testing_support::ServerHost(c.way);
  ASSERT_FALSE(host.empty()) << "pelmo-test-server is not running (PELMO_TEST_SERVER_PORTS)";
  const std::string package = testing_support::ServedPackage();
  for (const std::string file : {"zulp.xml", "zulp.zip"}) {
    SCOPED_TRACE(file);
    std::string body;
    upgrade::HttpRequest request;
    request.url = "https://" + host + "/upgrade/" + file;
    request.onBody = [&](std::string_view piece) {
      body += piece;
      return true;
    };
    testing::internal::CaptureStderr();
    const HttpResult result = upgrade::HttpGet(request);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result) << err;
    if (c.result != HttpResult::Success) {
      EXPECT_EQ(body, "");
      EXPECT_THAT(err, testing::StartsWith("pelmo-upgrader: GET " + request.url + ": " + c.cause));
      EXPECT_THAT(err, testing::EndsWith(std::string(c.ending) + "\n"));
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    } else if (file == "zulp.zip") {
      EXPECT_EQ(body, package);
    } else {
      EXPECT_NE(body.find("<VERSION>2.0</VERSION>"), std::string::npos) << body;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Win32Https, testing::ValuesIn(kTlsCases));

}  // namespace
