/*
 * Tests for the package download: DownloadPackage and CFileDownloader are run against a local
 * TestServer, and each test checks the bytes written to a fresh folder, the PBM_SETPOS positions a
 * CRecordingWnd records, and that a failed download leaves no file. Most tests register a handler
 * for kPackagePath, point the engine at the server with PointEngineAtHost, then download into the
 * Download fixture's folder, whose destructor clears the host and deletes the folder. Table-driven
 * suites name each case through PrintTo. Some tests lower the network limits for their duration,
 * one stops a transfer from another thread, and the last runs the download on a worker while this
 * thread pumps messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/message_queue.h"
#include "framework/core/messages.h"
#include "framework/core/recording_wnd.h"
#include "framework/core/thread.h"
#include "network_limits_override.h"
#include "platform/text.h"
#include "support/sha256_of.h"
#include "test_server.h"
#include "upgrade/http_client.h"
#include "upgrade/package_download.h"
#include "upgrade/update_server.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAreArray;
using testing_support::Sha256Of;
using testing_support::TestServer;

constexpr const char* kPackagePath = "/upgrade/zulp.zip";

// Bytes follow 'a' + (i * 7) % 26, so i = 0, 1, 4 give 'a', 'h', 'c'; a piece written at a wrong
// offset almost always changes the file, which a run of one letter would not show.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// Keeps the wParam of every recorded PBM_SETPOS, in the order it arrived; any other message is
// left out.
std::vector<WPARAM> Positions(const CRecordingWnd& bar) {
  std::vector<WPARAM> positions;
  for (const RecordedMessage& m : bar.MessagesOf(PBM_SETPOS)) positions.push_back(m.wParam);
  return positions;
}

class Download : public testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so the pattern has to be a writable array and not a string
  // literal.
  Download() {
    char pattern[] = "/tmp/pelmo-download-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  ~Download() override {
    // Clearing the host keeps a later test from reaching this test's server, which is gone by
    // then.
    upgrade::PointEngineAtHost("");
    fs::remove_all(folder_);
  }
  // UTF-16, as the download calls take it; the default name is the file the checks below look for.
  std::u16string Destination(const std::string& relative = "zulp.zip") const {
    return platform::Utf8ToUtf16((folder_ / relative).string());
  }
  // A missing file opens as a failed stream and reads as an empty string, so tests that need the
  // file to exist check that separately.
  std::string ReadDestination(const std::string& relative = "zulp.zip") const {
    std::ifstream in(folder_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Created fresh for each test, so no test sees another's package.
  fs::path folder_;
  // Every position the download sends lands here, so the checks read it after the call returns.
  CRecordingWnd bar_;
};

// Positions through the real transfer: the server sends the body in pieces and sends the next
// piece only once the bar has shown the position for the bytes so far.
struct PieceCase {
  // Printed as the case's name in the test output.
  const char* name;
  // Byte counts the server writes, one per provider call; their sum is the body length announced.
  std::vector<std::size_t> pieces;
  std::vector<WPARAM> positions;  // after any first position 0, sent once the headers are in
};

void PrintTo(const PieceCase& c, std::ostream* out) {
  *out << c.name;
}

class DownloadPieces : public Download, public testing::WithParamInterface<PieceCase> {};

TEST_P(DownloadPieces, PositionsAreTruncatedPercentages) {
  const PieceCase& c = GetParam();
  std::size_t total = 0;
  for (const std::size_t piece : c.pieces) total += piece;
  const std::string body = Pattern(total);
  TestServer server([&](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(total, "application/zip",
                                    [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // Finds which piece starts at this offset by adding up
                                      // pieces: for pieces {29, 28, 1, 42} and offset 57, sent
                                      // goes 29 then 57, leaving index 2, the one-byte piece. This
                                      // needs the offset to fall on a piece boundary, which holds
                                      // because each call writes exactly one piece.
                                      std::size_t sent = 0;
                                      std::size_t index = 0;
                                      while (sent < offset) sent += c.pieces[index++];
                                      if (index > 0) {
                                        // Wait until the bar shows the previous piece's position.
                                        const WPARAM shown = c.positions[index - 1];
                                        // The loop polls every millisecond and also ends when the
                                        // server stops, so a position that never arrives cannot
                                        // hang teardown.
                                        while (!self.stopping()) {
                                          const auto positions = Positions(bar_);
                                          if (!positions.empty() && positions.back() == shown)
                                            break;
                                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        }
                                      }
                                      sink.write(body.data() + offset, c.pieces[index]);
                                      // Returning false once the server is stopping ends the
                                      // transfer.
                                      return !self.stopping();
                                    });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  ASSERT_TRUE(DownloadPackage(bar_, Destination()));
  EXPECT_EQ(ReadDestination(), body);
  std::vector<WPARAM> positions = Positions(bar_);
  // A position 0 sent when the headers arrive is optional, so it is dropped before the list is
  // compared.
  if (!positions.empty() && positions.front() == 0) positions.erase(positions.begin());
  EXPECT_THAT(positions, ElementsAreArray(c.positions));
}

// 29, 57 and 58 of 100 are expected as 28, 56 and 57, one below the exact percentage, and 1 of 3
// as 33; a single piece yields 100 alone.
const PieceCase kPieceCases[] = {
    {"29, 57 and 58 of 100", {29, 28, 1, 42}, {28, 56, 57, 100}},
    {"1 of 3", {1, 2}, {33, 100}},
    {"whole at once", {4096}, {100}},
};

INSTANTIATE_TEST_SUITE_P(Table, DownloadPieces, testing::ValuesIn(kPieceCases));

// The rest of the arithmetic, on the notification itself.
struct ProgressCase {
  // Bytes received so far, passed straight to OnProgress.
  std::uint32_t soFar;
  // Zero stands for an unknown length, and then nothing may be sent.
  std::uint32_t total;
  std::vector<WPARAM> sent;  // nothing when the total is unknown
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << c.soFar << " of " << c.total;
}

class OnProgress : public testing::TestWithParam<ProgressCase> {};

// Calls OnProgress directly, without a server, so the arithmetic is checked on its own; the status
// text passed must have no effect on the bar.
TEST_P(OnProgress, SendsTheUnclampedPosition) {
  CRecordingWnd bar;
  CFileDownloader downloader(bar);
  downloader.OnProgress(GetParam().soFar, GetParam().total, 5, u"status text is ignored");
  EXPECT_THAT(Positions(bar), ElementsAreArray(GetParam().sent));
  // The count check proves no message other than the position was sent.
  EXPECT_EQ(bar.Messages().size(), GetParam().sent.size());  // nothing but PBM_SETPOS
}

// Positions are not clamped (150 of 100 stays 150) and are computed without 32-bit overflow:
// 4294967295 of 1 gives 4294967295 * 100 = 429496729500, and 4294967295 of 4294967295 gives
// exactly 100. A total of 0 sends nothing, whatever soFar is.
const ProgressCase kProgressCases[] = {
    {29, 100, {28}},
    {57, 100, {56}},
    {58, 100, {57}},
    {1, 3, {33}},
    {2, 3, {66}},
    {100, 100, {100}},
    {0, 100, {0}},
    {150, 100, {150}},
    {4294967295u, 1, {429496729500u}},
    {4294967295u, 4294967295u, {100}},
    {5, 0, {}},
    {0, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, OnProgress, testing::ValuesIn(kProgressCases));

TEST_F(Download, WithoutALengthTheBarDoesNotMove) {
  // A chunked answer carries no length, so with 300000 bytes sent as 30 pieces of 10000 the bar
  // must receive no message at all, not even 0.
  const std::string body = Pattern(300000);
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/zip", [&](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t piece = std::min<std::size_t>(10000, body.size() - offset);
            sink.write(body.data() + offset, piece);
            // done() after the last piece ends the chunked answer; without it the client would
            // keep waiting.
            if (offset + piece == body.size()) sink.done();
            return true;
          });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  ASSERT_TRUE(DownloadPackage(bar_, Destination()));
  EXPECT_EQ(ReadDestination(), body);
  EXPECT_TRUE(bar_.Messages().empty());
}

TEST_F(Download, BodyCutOffMidwayFails) {
  const std::string body = Pattern(1000);
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body.size(), "application/zip",
                                    [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // 500 of the 1000 announced bytes go out, then the
                                      // connection drops; the download must fail and remove what
                                      // it wrote.
                                      if (offset > 0) return false;  // drops the connection
                                      sink.write(body.data(), 500);
                                      return true;
                                    });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

// 206 is no error, but a part of a resource is no package either.
TEST_F(Download, ErrorStatusFailsAndLeavesNoPackage) {
  // A fresh server per status, destroyed at the end of each pass; the 2000-byte body shows that a
  // body with a bad status is still not saved, and that no position is sent for it.
  for (const int status : {404, 500, 206}) {
    TestServer server([status](httplib::Server& s, TestServer&) {
      s.Get(kPackagePath, [status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(std::string(2000, 'E'), "text/html");
      });
    });
    upgrade::PointEngineAtHost(server.host());
    EXPECT_FALSE(DownloadPackage(bar_, Destination())) << status;
    EXPECT_FALSE(fs::exists(folder_ / "zulp.zip")) << status;
    EXPECT_TRUE(Positions(bar_).empty()) << status;
  }
}

TEST_F(Download, ReplacesALeftOverFile) {
  {
    // The stale file is longer than the new 1234-byte body, so equality at the end proves it was
    // replaced and not overwritten in place, which would leave a tail.
    std::ofstream old(folder_ / "zulp.zip", std::ios::binary);
    old << std::string(50000, 'x');
  }
  const std::string body = Pattern(1234);
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  ASSERT_TRUE(DownloadPackage(bar_, Destination()));
  EXPECT_EQ(ReadDestination(), body);
}

TEST_F(Download, EmptyPackageIsAnEmptyFile) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [](const httplib::Request&, httplib::Response& response) {
      // A zero-length body must still produce the file, with size 0.
      response.set_content("", "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  ASSERT_TRUE(DownloadPackage(bar_, Destination()));
  EXPECT_TRUE(fs::exists(folder_ / "zulp.zip"));
  EXPECT_EQ(fs::file_size(folder_ / "zulp.zip"), 0u);
}

TEST_F(Download, MissingDestinationFolderFails) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [](const httplib::Request&, httplib::Response& response) {
      response.set_content(Pattern(100), "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  // The download does not create folders: both calls fail, and the folder is still missing
  // afterwards.
  EXPECT_FALSE(DownloadPackage(bar_, Destination("no such folder/zulp.zip")));
  EXPECT_FALSE(DownloadPackage(bar_, Destination("no such folder/empty.zip")));
  EXPECT_FALSE(fs::exists(folder_ / "no such folder"));
}

TEST_F(Download, ServerUnreachableFails) {
  // With nothing listening, the download fails before any file is made.
  upgrade::PointEngineAtHost("127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

TEST_F(Download, FollowsARedirect) {
  const std::string body = Pattern(777);
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/mirror/zulp.zip");
    });
    s.Get("/mirror/zulp.zip", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  ASSERT_TRUE(DownloadPackage(bar_, Destination()));
  EXPECT_EQ(ReadDestination(), body);
  // The redirect is followed to the mirror path and the bar still ends at 100.
  EXPECT_EQ(Positions(bar_).back(), 100u);
}

TEST_F(Download, StalledTransferIsGivenUp) {
  const upgrade::NetworkLimits normal = upgrade::CurrentNetworkLimits();
  upgrade::NetworkLimits quick = normal;
  // One second without data counts as a stall here; the server sends 1000 of the 100000 announced
  // bytes and then waits for its stop.
  quick.stallSeconds = 1;
  upgrade::SetNetworkLimitsForTesting(quick);
  TestServer server([](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&self](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          100000, "application/zip",
          [&self](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0)
              sink.write(std::string(1000, 'z').data(), 1000);
            else
              self.WaitForStop();
            return !self.stopping();
          });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
  // The normal limits are restored by hand, as this test does not use the Limits guard.
  upgrade::SetNetworkLimitsForTesting(normal);
}

using testing_support::Limits;

// A server that never ends its answer: the download stops at the package limit (lowered here so
// that the test does not write gigabytes) and leaves no file.
TEST_F(Download, AnEndlessBodyFailsAtTheLimitAndLeavesNoFile) {
  // A 1 MiB limit is reached after 16 blocks of 64 KiB, and the chunked answer never ends by
  // itself, so only the limit can stop it.
  Limits limits([](upgrade::NetworkLimits& l) { l.maxPackageBytes = 1024 * 1024; });
  const std::string block(64 * 1024, 'e');
  TestServer server([&](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/zip",
                                            [&](std::size_t, httplib::DataSink& sink) {
                                              sink.write(block.data(), block.size());
                                              return !self.stopping();
                                            });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

// An announced length over the limit (the real 4 GiB one) fails before any of the body is taken.
TEST_F(Download, AnAnnouncedLengthOverTheLimitFailsAtOnce) {
  // One byte over the limit in the announced length; the empty position list shows the download
  // gave up before any progress was reported.
  const std::uint64_t announced = upgrade::CurrentNetworkLimits().maxPackageBytes + 1;
  std::atomic<std::size_t> served{0};
  const std::string block(64 * 1024, 'o');
  TestServer server([&](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(announced, "application/zip",
                                    [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      served += block.size();
                                      sink.write(block.data(), block.size());
                                      return !self.stopping();
                                    });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
  EXPECT_TRUE(Positions(bar_).empty());
}

// 2 bytes a second: the whole body would arrive after 40 s, so only the speed floor (its window
// shortened to 2 s here) can end the download earlier, and it must end it as a failure.
TEST_F(Download, ATrickleBelowTheSpeedFloorFailsAndLeavesNoFile) {
  // The floor of 1024 bytes a second is asserted so the 2-byte trickle is certain to be far below
  // it.
  Limits limits([](upgrade::NetworkLimits& l) { l.stallSeconds = 2; });
  ASSERT_EQ(upgrade::CurrentNetworkLimits().stallBytesPerSecond, 1024);
  constexpr std::size_t kBodyBytes = 80;
  TestServer server([&](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(kBodyBytes, "application/zip",
                                    [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      // Ten sleeps of 100 ms make one write a second; checking
                                      // stopping lets the server shut down without waiting out the
                                      // second.
                                      for (int i = 0; i < 10 && !self.stopping(); ++i) {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                      }
                                      sink.write("tt", 2);
                                      return !self.stopping();
                                    });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  EXPECT_FALSE(DownloadPackage(bar_, Destination()));
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

// How a server keeps a download from ending: the cases that only a stop from outside (the user
// closing the window) can end before the limits do.
enum class Holding { SilentBeforeHeaders, StalledMidway, Crawling };

// One way for the server to hold a transfer, with the name printed for the case.
struct StopCase {
  const char* name;
  Holding holding;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

// Crawling sends 120 bytes every 100 ms, 1200 bytes a second, above the 1024-byte floor; the
// 100,000,000 announced bytes would take about 83,333 s, so only the stop ends it in time.
const StopCase kStopCases[] = {
    {"silent before the headers", Holding::SilentBeforeHeaders},
    {"stalled after the first bytes", Holding::StalledMidway},
    {"crawling at 1200 bytes a second", Holding::Crawling},
};

class DownloadStop : public Download, public testing::WithParamInterface<StopCase> {};

// The stop comes from another thread while the server holds the transfer (with the real limits,
// which would keep it going for a minute or, crawling, for a day): the download ends within a
// second or so (2 s allowed for a busy machine), as stopped, and leaves no file.
TEST_P(DownloadStop, EndsTheTransferAtOnceAndLeavesNoFile) {
  constexpr std::uint64_t kAnnounced = 100 * 1000 * 1000;
  std::atomic<bool> holding{false};
  TestServer server([&](httplib::Server& s, TestServer& self) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      // The handler blocks before setting any response, so no headers go out until the server
      // stops.
      if (GetParam().holding == Holding::SilentBeforeHeaders) {
        holding = true;
        self.WaitForStop();
        return;
      }
      response.set_content_provider(
          kAnnounced, "application/zip",
          [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Set only once the first 120 bytes have been sent, so the stop lands midway in the
            // body and not before it.
            if (offset > 0) holding = true;
            if (offset > 0 && GetParam().holding == Holding::StalledMidway) {
              self.WaitForStop();
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            sink.write(std::string(120, 'c').data(), 120);
            return !self.stopping();
          });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  upgrade::TransferStop stop;
  std::atomic<std::int64_t> stoppedAtMs{0};
  std::thread stopper([&] {
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stoppedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
    stop.Stop();
  });
  CFileDownloader downloader(bar_);
  // CFileDownloader is called directly so the result can be told apart as Stopped, which the
  // boolean of DownloadPackage does not show; no checksum and no output file are given.
  const upgrade::DownloadResult result = downloader.Download(
      platform::Utf8ToUtf16(upgrade::PackageUrl()), Destination(), std::nullopt, nullptr, &stop);
  const std::int64_t endedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
  // Joined before the time check, so stoppedAtMs is always set when it is read.
  stopper.join();
  EXPECT_EQ(result, upgrade::DownloadResult::Stopped);
  EXPECT_LT(endedAtMs - stoppedAtMs, 2000);
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadStop, testing::ValuesIn(kStopCases));

// A stop that came before the download: nothing is asked of the server, nothing is written.
TEST_F(Download, AStopBeforeTheStartAsksNothing) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [](const httplib::Request&, httplib::Response& response) {
      response.set_content("package", "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  upgrade::TransferStop stop;
  stop.Stop();
  EXPECT_FALSE(DownloadPackage(bar_, Destination(), std::nullopt, nullptr, &stop));
  // An empty list of paths shows no request reached the server.
  EXPECT_TRUE(server.paths().empty());
  EXPECT_FALSE(fs::exists(folder_ / "zulp.zip"));
}

struct ChecksumCase {
  const char* name;
  std::optional<std::string> expected;  // as ParseManifestSha256 gives it
  bool succeeds;
};

void PrintTo(const ChecksumCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kChecksumBody = Pattern(300000);

// Without an expected checksum any body is kept; when one is given, only a matching body is kept,
// so the wrong case hashes the body with one byte added.
const ChecksumCase kChecksumCases[] = {
    {"absent", std::nullopt, true},
    {"present and right", Sha256Of(kChecksumBody), true},
    {"present and wrong", Sha256Of(kChecksumBody + "x"), false},
    {"present but no SHA-256", std::string(), false},
};

class DownloadChecksum : public Download, public testing::WithParamInterface<ChecksumCase> {};

// A wrong package is never left behind for anything to install.
TEST_P(DownloadChecksum, OnlyAMatchingPackageIsKept) {
  TestServer server([](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kChecksumBody, "application/zip");
    });
  });
  upgrade::PointEngineAtHost(server.host());
  // Filled only on success, as the IsOpen check shows.
  platform::TempFile downloaded;
  EXPECT_EQ(DownloadPackage(bar_, Destination(), GetParam().expected, &downloaded),
            GetParam().succeeds);
  EXPECT_EQ(downloaded.IsOpen(), GetParam().succeeds);
  // The destination exists only when the download succeeded, for every case.
  EXPECT_EQ(fs::exists(folder_ / "zulp.zip"), GetParam().succeeds);
  if (GetParam().succeeds) {
    EXPECT_EQ(ReadDestination(), kChecksumBody);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadChecksum, testing::ValuesIn(kChecksumCases));

// As in the wizard: the download runs on a worker while the bar's thread (here the test's)
// applies every position it is sent.
struct WorkerRun {
  // Owned by the test, which outlives the worker because it pumps until done is set.
  CRecordingWnd* bar;
  std::u16string destination;
  // Written by the worker before done is set; done is atomic, so once the test reads done as true
  // it also sees this value.
  bool result = false;
  std::atomic<bool> done{false};
};

// The signature AfxBeginThread takes; the return value is the thread's exit code and is not read.
UINT RunDownload(void* param) {
  auto* run = static_cast<WorkerRun*>(param);
  run->result = DownloadPackage(*run->bar, run->destination);
  run->done = true;
  return 0;
}

TEST_F(Download, FromAWorkerThreadToTheBarsThread) {
  // 8 MiB in writes of at most 64 KiB gives many positions, so their order can be checked.
  const std::string body = Pattern(8 * 1024 * 1024);
  TestServer server([&](httplib::Server& s, TestServer&) {
    s.Get(kPackagePath, [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          body.size(), "application/zip",
          [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            sink.write(body.data() + offset, std::min<std::size_t>(length, 64 * 1024));
            return true;
          });
    });
  });
  upgrade::PointEngineAtHost(server.host());
  // The braces give the atomic flag its default of false.
  WorkerRun run{&bar_, Destination(), false, {}};
  ASSERT_NE(AfxBeginThread(RunDownload, &run), nullptr);
  // Returns only after the worker has finished, with the positions it sent already applied to the
  // bar.
  framework::PumpMessagesUntil([&] { return run.done.load(); });
  EXPECT_TRUE(run.result);
  EXPECT_EQ(ReadDestination(), body);
  const std::vector<WPARAM> positions = Positions(bar_);
  ASSERT_FALSE(positions.empty());
  // Positions sent from the worker must arrive in order, never moving back, and finish at 100.
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 100u);
}

}  // namespace
