#include "upgrade/version_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card_folder.h"
#include "test_server.h"
#include "upgrade/http_client.h"
#include "upgrade/update_server.h"

namespace {

using testing_support::CardFolder;
using testing_support::TestServer;

constexpr const char* kManifestPath = "/upgrade/zulp.xml";

// The file is built like a real one, with an XML declaration, CRLF line ends and indentation. The
// version is inserted verbatim so that rows can pass non-numbers.
std::string Manifest(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<ZULP>\r\n  <VERSION>" + version +
         "</VERSION>\r\n</ZULP>\r\n";
}

// A server that publishes the given manifest text.
void ServeManifest(httplib::Server& server, const std::string& body) {
  // The body is captured by value because the handler runs on the server thread after this
  // function has returned.
  server.Get(kManifestPath, [body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/xml");
  });
}

class VersionCheck : public testing::Test {
 protected:
  // An empty host restores the built-in one, as TheHostIsSharedByBothAddresses shows.
  void TearDown() override { upgrade::PointEngineAtHost(""); }
  CardFolder card_;
};

struct VersionCase {
  const char* name;
  std::string card;    // the card's zulp.xml
  std::string server;  // the server's zulp.xml
  // This is the expected result of IsLatestVersion: true when the card's number is greater than or
  // equal to the server's.
  bool upToDate;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << c.name;
}

class VersionPairs : public VersionCheck, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionPairs, ComparesCardAndServer) {
  const VersionCase& c = GetParam();
  TestServer server([&](httplib::Server& s, TestServer&) { ServeManifest(s, c.server); });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.xml", c.card);
  EXPECT_EQ(IsLatestVersion(u"E:"), c.upToDate) << c.name;
  // Each check makes exactly one request, for the manifest path.
  EXPECT_EQ(server.paths(), std::vector<std::string>{kManifestPath});
}

// Numbers are compared as doubles, so "1.10" is 1.1 and falls below 1.9. Text without a number
// counts as 0: "ver2" against 0.1 gives false, and two non-numbers give 0 against 0, which is
// true. A tag split by a line break on either side is still found because the lines are joined
// first.
const VersionCase kVersionCases[] = {
    {"same version", Manifest("1.2"), Manifest("1.2"), true},
    {"server newer", Manifest("1.2"), Manifest("1.3"), false},
    {"card newer", Manifest("1.3"), Manifest("1.2"), true},
    {"1.10 is 1.1, lower than 1.9", Manifest("1.10"), Manifest("1.9"), false},
    {"2 equals 2.0", Manifest("2"), Manifest("2.0"), true},
    {"1.2.3 reads as 1.2", Manifest("1.2.3"), Manifest("1.2"), true},
    {"2beta reads as 2", Manifest("2beta"), Manifest("2"), true},
    {"ver2 reads as 0", Manifest("ver2"), Manifest("0.1"), false},
    {"both without a number", Manifest(""), Manifest("none"), true},
    {"card without a number, server 1.0", Manifest(""), Manifest("1.0"), false},
    {"line break before the number", "<VERSION>\r\n  1.3\r\n</VERSION>", Manifest("1.3"), true},
    {"line break inside the tag on the card", "<VER\r\nSION>1.3</VERSION>", Manifest("1.4"), false},
    {"line break inside the tag on the server", Manifest("1.3"), "<VER\nSION>1.3</VER\nSION>",
     true},
    {"lower-case tag is tag-less", "<version>5</version>", Manifest("1"), false},
    {"tag-less card", "no manifest here</x>", Manifest("0.5"), false},
    {"several elements: the first counts", "<VERSION>1</VERSION><VERSION>9</VERSION>",
     Manifest("2"), false},
    {"negative card against a page without a number", Manifest("-1"), "<html>up</html>", false},
    {"server manifest without a line break at the end", Manifest("1.2"), "<VERSION>1.2</VERSION>",
     true},
    // A number of thousands of digits is read as the nearest double, as any other: far below 1
    // it is 0, never infinity.
    {"a card version of 5,000 zeros and a 1 is 0", Manifest("0." + std::string(5000, '0') + "1"),
     Manifest("0.1"), false},
    {"a server version of 5,000 zeros and a 1 is 0", Manifest("1.2"),
     Manifest("0." + std::string(5000, '0') + "1"), true},
    {"a long version equal to a short one", Manifest("1." + std::string(20000, '0')), Manifest("1"),
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, VersionPairs, testing::ValuesIn(kVersionCases));

// Setting a host changes the manifest URL and the package URL alike, and resetting it with ""
// brings both back to the built-in host.
TEST(UpdateServer, TheHostIsSharedByBothAddresses) {
  const std::string builtIn = upgrade::UpdateHost();
  EXPECT_FALSE(builtIn.empty());
  upgrade::PointEngineAtHost("127.0.0.1:8080");
  EXPECT_EQ(upgrade::ManifestUrl(), "http://127.0.0.1:8080/upgrade/zulp.xml");
  EXPECT_EQ(upgrade::PackageUrl(), "http://127.0.0.1:8080/upgrade/zulp.zip");
  upgrade::PointEngineAtHost("");
  EXPECT_EQ(upgrade::UpdateHost(), builtIn);
  EXPECT_EQ(upgrade::PackageUrl(), "http://" + builtIn + "/upgrade/zulp.zip");
}

// When the card has no zulp.xml, the check fails without contacting the server.
TEST_F(VersionCheck, NoCardManifestMeansNoRequest) {
  TestServer server([](httplib::Server& s, TestServer&) { ServeManifest(s, Manifest("9")); });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.dol", "loader");
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  // A folder of that name is no manifest either.
  std::filesystem::create_directory(card_.root() / "zulp.xml");
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  EXPECT_TRUE(server.paths().empty());
}

// Only a regular file is the card's manifest: a FIFO of that name would block the UI thread for
// good, a link would read whatever it points at. The test ends the process should it hang.
TEST_F(VersionCheck, ManifestThatIsNoRegularFileMeansNoRequest) {
  TestServer server([](httplib::Server& s, TestServer&) { ServeManifest(s, Manifest("1")); });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("elsewhere.xml", Manifest("9"));
  const std::filesystem::path manifest = card_.root() / "zulp.xml";
  // The default action of SIGALRM ends the process, so opening the FIFO cannot hang the run for
  // more than 20 seconds. alarm(0) below cancels the timer once both checks have returned.
  alarm(20);
  ASSERT_EQ(mkfifo(manifest.c_str(), 0644), 0);
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  std::filesystem::remove(manifest);
  std::filesystem::create_symlink(card_.root() / "elsewhere.xml", manifest);
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  alarm(0);
  EXPECT_TRUE(server.paths().empty());
}

// Q: has no entry in the drive table, so the check fails before any request.
TEST_F(VersionCheck, DriveWithoutEntryInTheDriveTable) {
  TestServer server([](httplib::Server& s, TestServer&) { ServeManifest(s, Manifest("1")); });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(IsLatestVersion(u"Q:"));
  EXPECT_TRUE(server.paths().empty());
}

TEST_F(VersionCheck, ServerUnreachable) {
  // Nothing listens on UnusedPort's port, so the connection is refused.
  upgrade::PointEngineAtHost("127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  card_.Write("zulp.xml", Manifest("1.2"));
  EXPECT_FALSE(IsLatestVersion(u"E:"));
}

// An error page must not read as version 0 and so as "up to date".
TEST_F(VersionCheck, ErrorStatusFailsTheCheck) {
  // The card's 1.2 would beat the error page's number, which reads as 0. A false result therefore
  // shows that the status code, not the body, decided the outcome.
  for (const int status : {404, 500, 503}) {
    TestServer server([status](httplib::Server& s, TestServer&) {
      s.Get(kManifestPath, [status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content("<html><body>Not here</body></html>", "text/html");
      });
    });
    upgrade::PointEngineAtHost(server.host());
    card_.Write("zulp.xml", Manifest("1.2"));
    EXPECT_FALSE(IsLatestVersion(u"E:")) << status;
    // Each status gets a fresh server, destroyed at the end of the loop body, and that server sees
    // exactly one request.
    EXPECT_EQ(server.paths().size(), 1u);
  }
}

TEST_F(VersionCheck, FollowsARedirect) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kManifestPath, [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/moved/zulp.xml");
    });
    s.Get("/moved/zulp.xml", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(Manifest("1.2"), "text/xml");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.xml", Manifest("1.2"));
  EXPECT_TRUE(IsLatestVersion(u"E:"));
  // Both hops are recorded in the order they were made.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{kManifestPath, "/moved/zulp.xml"}));
}

// The redirect points at itself. With the card at 9, any body that was read would give true, so
// false shows that the chain was cut off.
TEST_F(VersionCheck, EndlessRedirectsFail) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kManifestPath, [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(kManifestPath);
    });
  });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.xml", Manifest("9"));
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  // The loop is bounded: at most 10 requests arrive before the client gives up.
  EXPECT_LE(server.paths().size(), 10u);
}

TEST_F(VersionCheck, SendsTheExecutableNameAsUserAgent) {
  TestServer server([](httplib::Server& s, TestServer&) { ServeManifest(s, Manifest("1")); });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.xml", Manifest("1"));
  EXPECT_TRUE(IsLatestVersion(u"E:"));
  // The name of the test binary is the User-Agent the engine sends.
  EXPECT_EQ(server.userAgents(), std::vector<std::string>{"upgrade_engine_tests"});
}

// The request goes where the user's proxy setting says, as an absolute URL.
TEST_F(VersionCheck, HonoursTheProxyEnvironment) {
  TestServer proxy([](httplib::Server& s, TestServer&) {
    s.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
      if (request.target == "http://update.invalid/upgrade/zulp.xml") {
        response.set_content(Manifest("1.0"), "text/xml");
      } else {
        response.status = 400;
      }
    });
  });
  upgrade::PointEngineAtHost("update.invalid");
  card_.Write("zulp.xml", Manifest("1.0"));
  setenv("http_proxy", ("http://" + proxy.host()).c_str(), 1);
  const bool upToDate = IsLatestVersion(u"E:");
  // The variable is cleared before the checks so that a failed expectation cannot leave the proxy
  // set for later tests.
  unsetenv("http_proxy");
  EXPECT_TRUE(upToDate);
  EXPECT_EQ(proxy.paths().size(), 1u);
}

// A server that never answers, or goes silent within its answer, is given up.
TEST_F(VersionCheck, StalledServerIsGivenUp) {
  // The limits are lowered to a one-second stall and a 20-second total, then restored at the end.
  const upgrade::NetworkLimits normal = upgrade::CurrentNetworkLimits();
  upgrade::NetworkLimits quick = normal;
  quick.stallSeconds = 1;
  quick.boundedTotalSeconds = 20;
  upgrade::SetNetworkLimitsForTesting(quick);
  // The first pass stays silent before any header. The second announces 1000 bytes, sends 9, and
  // then goes silent.
  for (const bool sendHeaders : {false, true}) {
    TestServer server([sendHeaders](httplib::Server& s, TestServer& self) {
      s.Get(kManifestPath, [sendHeaders, &self](const httplib::Request&,
                                                httplib::Response& response) {
        if (!sendHeaders) {
          // The handler blocks until the destructor sets stopping_, which keeps the connection
          // open and idle.
          self.WaitForStop();
          return;
        }
        response.set_content_provider(
            1000, "text/xml", [&self](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset == 0)
                sink.write("<VERSION>", 9);
              else
                self.WaitForStop();
              // Returning false once the server is stopping ends the provider, so the server
              // thread can be joined.
              return !self.stopping();
            });
      });
    });
    upgrade::PointEngineAtHost(server.host());
    card_.Write("zulp.xml", Manifest("1.2"));
    EXPECT_FALSE(IsLatestVersion(u"E:")) << sendHeaders;
  }
  upgrade::SetNetworkLimitsForTesting(normal);
}

struct SizeCase {
  const char* name;
  std::size_t bodyBytes;
  bool chunked;  // no length announced
  bool upToDate;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class ManifestSize : public VersionCheck, public testing::WithParamInterface<SizeCase> {};

TEST_P(ManifestSize, OversizedManifestFails) {
  const SizeCase& c = GetParam();
  // The manifest says "up to date"; padding after it makes up the size.
  std::string body = Manifest("1.0");
  // Spaces after the closing tag bring the body up to the size under test without changing the
  // version it reads as.
  body.resize(c.bodyBytes, ' ');
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
      if (!c.chunked) {
        response.set_content(body, "text/xml");
        return;
      }
      response.set_chunked_content_provider(
          "text/xml", [&](std::size_t offset, httplib::DataSink& sink) {
            // Pieces of at most 64 KiB are written. The library passes the running offset, and
            // done() is sent once the last byte has gone out.
            const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - offset);
            if (piece > 0) sink.write(body.data() + offset, piece);
            if (offset + piece == body.size()) sink.done();
            return true;
          });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  card_.Write("zulp.xml", Manifest("1.0"));
  EXPECT_EQ(IsLatestVersion(u"E:"), c.upToDate) << c.name;
}

// The limit is inclusive: kMaxManifestBytes is accepted and one byte more is rejected, whether or
// not the length is announced.
const SizeCase kSizeCases[] = {
    {"exactly the limit", upgrade::kMaxManifestBytes, false, true},
    {"exactly the limit, chunked", upgrade::kMaxManifestBytes, true, true},
    {"one byte over", upgrade::kMaxManifestBytes + 1, false, false},
    {"one byte over, chunked", upgrade::kMaxManifestBytes + 1, true, false},
    {"far over, chunked", 8 * upgrade::kMaxManifestBytes, true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ManifestSize, testing::ValuesIn(kSizeCases));

// An oversized card manifest fails the check before any request is made.
TEST_F(VersionCheck, OversizedCardManifestFailsWithoutRequest) {
  TestServer server([](httplib::Server& s, TestServer&) { ServeManifest(s, Manifest("1.0")); });
  upgrade::PointEngineAtHost(server.host());
  std::string card = Manifest("1.0");
  card.resize(upgrade::kMaxManifestBytes + 1, ' ');
  card_.Write("zulp.xml", card);
  EXPECT_FALSE(IsLatestVersion(u"E:"));
  EXPECT_TRUE(server.paths().empty());
}

namespace checksum {

// The checksum is carried from the server's manifest to the caller; a manifest without one, or
// a server that cannot be reached, gives none.
TEST_F(VersionCheck, HandsOnTheServersPackageChecksum) {
  const std::string digits(64, 'a');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<VERSION>2.0</VERSION><SHA256>" + std::string(64, 'A') + "</SHA256>", digits},
      {"<VERSION>2.0</VERSION>", std::nullopt},
  };
  card_.Write("zulp.xml", Manifest("1.0"));
  for (const auto& [manifest, expected] : cases) {
    TestServer server([&](httplib::Server& s, TestServer&) { ServeManifest(s, manifest); });
    upgrade::PointEngineAtHost(server.host());
    // The stale preset values show that the call overwrites both fields.
    upgrade::PackageChecksum checksum{true, "left from before"};
    EXPECT_FALSE(IsLatestVersion(u"E:", &checksum));
    EXPECT_TRUE(checksum.known);
    EXPECT_EQ(checksum.sha256, expected) << manifest;
  }
  upgrade::PointEngineAtHost("127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  upgrade::PackageChecksum unreached{true, "left from before"};
  EXPECT_FALSE(IsLatestVersion(u"E:", &unreached));
  // An unreachable server leaves the checksum unknown and clears the earlier digits.
  EXPECT_FALSE(unreached.known);
  EXPECT_FALSE(unreached.sha256.has_value());
}

// A card without a manifest is not checked against the server, so the check leaves the checksum
// unknown; the run then reads the server's manifest for it before the download, and a manifest
// that cannot be read is no checksum to skip: the run cannot go on.
struct LearnCase {
  const char* name;
  bool cardManifest;
  bool serverReached;
  std::optional<std::string> expected;  // nothing: LearnPackageChecksum fails
  // Paths holds the requests made by the check and the learning step together. With a card
  // manifest the check makes the single request, and the learning step adds none. Without one,
  // only the learning step requests the manifest.
  std::vector<std::string> paths;       // the requests of the check and of the learning
};

void PrintTo(const LearnCase& c, std::ostream* out) {
  *out << c.name;
}

const LearnCase kLearnCases[] = {
    {"card with a manifest", true, true, std::string(64, 'b'), {"/upgrade/zulp.xml"}},
    {"card without a manifest", false, true, std::string(64, 'b'), {"/upgrade/zulp.xml"}},
    {"card without a manifest, server unreachable", false, false, std::nullopt, {}},
};

class LearnChecksum : public VersionCheck, public testing::WithParamInterface<LearnCase> {};

TEST_P(LearnChecksum, TheRunKnowsTheChecksumBeforeTheDownload) {
  const LearnCase& c = GetParam();
  TestServer server([](httplib::Server& s, TestServer&) {
    ServeManifest(s, "<VERSION>2.0</VERSION><SHA256>" + std::string(64, 'b') + "</SHA256>");
  });
  // The server is started even in the unreachable case, so its empty path list proves that nothing
  // reached it.
  upgrade::PointEngineAtHost(c.serverReached
                                 ? server.host()
                                 : "127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  if (c.cardManifest) card_.Write("zulp.xml", Manifest("1.0"));
  upgrade::PackageChecksum checksum;
  EXPECT_FALSE(IsLatestVersion(u"E:", &checksum));
  // The checksum is known only when the check itself reached the server, which happens only when
  // the card has a manifest.
  EXPECT_EQ(checksum.known, c.cardManifest);
  // This returns true exactly when a checksum is known afterwards, and false when the server's
  // manifest could not be read.
  EXPECT_EQ(upgrade::LearnPackageChecksum(&checksum), c.expected.has_value());
  EXPECT_EQ(checksum.known, c.expected.has_value());
  if (c.expected) {
    EXPECT_EQ(checksum.sha256, c.expected);
  }
  EXPECT_EQ(server.paths(), c.paths);
}

INSTANTIATE_TEST_SUITE_P(Table, LearnChecksum, testing::ValuesIn(kLearnCases));

}  // namespace checksum

}  // namespace
