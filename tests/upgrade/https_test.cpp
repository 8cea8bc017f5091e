// HTTPS to the update server: a test authority and server certificates made with openssl at test
// time, served by cpp-httplib's TLS server. The engine trusts the test authority only through
// the test seam; without it the system's store decides, as in the installed program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "card_folder.h"
#include "framework/core/recording_wnd.h"
#include "platform/text.h"
#include "support/temp_folder.h"
#include "test_server.h"
#include "upgrade/http_client.h"
#include "upgrade/package_download.h"
#include "upgrade/update_server.h"
#include "upgrade/version_check.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TestServer;

// Runs one openssl command in `folder`; true when it succeeded.
bool OpenSsl(const fs::path& folder, const std::string& arguments) {
  const std::string command =
      "cd '" + folder.string() + "' && openssl " + arguments + " 2>/dev/null >/dev/null";
  return std::system(command.c_str()) == 0;
}

// An authority "<name>-ca" and a server certificate "<name>.pem" (key "<name>.key") that it
// signed for the subject alternative name given.
bool MakeAuthorityAndServer(const fs::path& folder, const std::string& name,
                            const std::string& altName) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::ofstream(folder / (name + ".ext")) << "subjectAltName=" << altName << "\n";
  return OpenSsl(folder, "req -x509 " + ec + "-keyout " + name + "-ca.key -out " + name +
                             "-ca.pem -days 2 -subj /CN=" + name +
                             "-test-authority -addext basicConstraints=critical,CA:TRUE "
                             "-addext keyUsage=critical,keyCertSign,cRLSign") &&
         OpenSsl(folder, "req " + ec + "-keyout " + name + ".key -out " + name +
                             ".csr -subj /CN=127.0.0.1") &&
         OpenSsl(folder, "x509 -req -in " + name + ".csr -CA " + name + "-ca.pem -CAkey " + name +
                             "-ca.key -CAcreateserial -out " + name + ".pem -days 2 -extfile " +
                             name + ".ext");
}

// Made once for all tests: "good" (the trusted authority, for 127.0.0.1), "rogue" (an authority
// nobody trusts), "misnamed" (the trusted authority's key, but for another host name).
class Certificates : public testing::Environment {
 public:
  static const fs::path& Folder() { return folder_->path(); }
  void SetUp() override {
    folder_ = new testsupport::TempFolder("pelmo-tls");
    ASSERT_TRUE(MakeAuthorityAndServer(Folder(), "good", "IP:127.0.0.1"));
    ASSERT_TRUE(MakeAuthorityAndServer(Folder(), "rogue", "IP:127.0.0.1"));
    ASSERT_TRUE(OpenSsl(Folder(),
                        "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                        "-keyout misnamed.key -out misnamed.csr -subj /CN=other.example"));
    std::ofstream(Folder() / "misnamed.ext") << "subjectAltName=DNS:other.example\n";
    ASSERT_TRUE(OpenSsl(Folder(),
                        "x509 -req -in misnamed.csr -CA good-ca.pem -CAkey good-ca.key "
                        "-CAcreateserial -out misnamed.pem -days 2 -extfile misnamed.ext"));
  }
  void TearDown() override { delete folder_; }

 private:
  static testsupport::TempFolder* folder_;
};

testsupport::TempFolder* Certificates::folder_ = nullptr;
[[maybe_unused]] testing::Environment* const certificates =
    testing::AddGlobalTestEnvironment(new Certificates);

std::string InFolder(const std::string& name) {
  return (Certificates::Folder() / name).string();
}

const std::string kPackage(50000, 'p');

void ServePackage(httplib::Server& s, TestServer&) {
  s.Get("/upgrade/zulp.xml", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<VERSION>2.0</VERSION>", "text/xml");
  });
  s.Get("/upgrade/zulp.zip", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPackage, "application/zip");
  });
}

struct TlsCase {
  const char* name;
  const char* serverCertificate;  // "good", "rogue" or "misnamed"
  bool trustTestAuthority;        // false: the system's store alone
  bool succeeds;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
  *out << c.name;
}

class Https : public testing::TestWithParam<TlsCase> {
 protected:
  ~Https() override {
    upgrade::TrustCertificateAuthorityForTesting("");
    upgrade::PointEngineAtHost("");
  }
  testing_support::CardFolder card_;
  testsupport::TempFolder temp_{"pelmo-https"};
  CRecordingWnd bar_;
};

// The manifest and the package both come over TLS, and only from a server whose certificate an
// authority in the trusted store vouches for, for the host name asked for.
TEST_P(Https, OnlyAVouchedForServerIsTalkedTo) {
  const std::string name = GetParam().serverCertificate;
  TestServer server(ServePackage, InFolder(name + ".pem"), InFolder(name + ".key"));
  upgrade::PointEngineAtHost(server.httpsHost());
  if (GetParam().trustTestAuthority)
    upgrade::TrustCertificateAuthorityForTesting(InFolder("good-ca.pem"));
  card_.Write("zulp.xml", "<VERSION>2.0</VERSION>");
  const fs::path destination = temp_.path() / "zulp.zip";
  // With the server reached, 2.0 against 2.0 is up to date; unreached, the check says no.
  EXPECT_EQ(IsLatestVersion(u"E:"), GetParam().succeeds);
  EXPECT_EQ(DownloadPackage(bar_, platform::Utf8ToUtf16(destination.string())),
            GetParam().succeeds);
  EXPECT_EQ(fs::exists(destination), GetParam().succeeds);
  if (GetParam().succeeds) {
    EXPECT_EQ(fs::file_size(destination), kPackage.size());
  }
}

const TlsCase kTlsCases[] = {
    {"trusted authority, right name", "good", true, true},
    {"authority nobody trusts", "rogue", true, false},
    {"trusted authority, another host name", "misnamed", true, false},
    {"test authority not in the system's store", "good", false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, Https, testing::ValuesIn(kTlsCases));

// A secure request is never taken back to plain HTTP by a redirect.
TEST(HttpsRedirect, ToPlainHttpIsRefused) {
  TestServer plain(ServePackage);
  TestServer secure(
      [&](httplib::Server& s, TestServer&) {
        s.Get("/upgrade/zulp.zip", [&](const httplib::Request&, httplib::Response& response) {
          response.set_redirect("http://" + plain.host() + "/upgrade/zulp.zip");
        });
      },
      InFolder("good.pem"), InFolder("good.key"));
  upgrade::TrustCertificateAuthorityForTesting(InFolder("good-ca.pem"));
  upgrade::PointEngineAtHost(secure.httpsHost());
  testsupport::TempFolder temp("pelmo-https");
  CRecordingWnd bar;
  EXPECT_FALSE(DownloadPackage(bar, platform::Utf8ToUtf16((temp.path() / "zulp.zip").string())));
  EXPECT_TRUE(plain.paths().empty());
  upgrade::TrustCertificateAuthorityForTesting("");
  upgrade::PointEngineAtHost("");
}

}  // namespace
