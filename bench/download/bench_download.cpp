// Times DownloadPackage against `curl -s -o` on the same package from the same local server, in
// one run, the two taking turns round by round so that drift in the machine's load hits both.
// The download runs on a worker thread and sends its positions to a progress control on the
// main thread, as in the wizard, and checks the package's SHA-256 (computed as the package
// arrives) against the one a manifest would name; curl writes to a file with no progress output.
//
// Usage: bench_download [--size-mb N] [--rounds R] [--workdir DIR] [--checksum on|off]
//                       [--server sendfile|httplib]
// (--checksum off: no checksum is given, to show what the check costs; --server httplib: the
// package is served by cpp-httplib, which copies every byte through the server's own memory,
// instead of by sendfile(2) as static file servers do)
// Prints one line per round and the medians with their ratio. Exits non-zero when a download
// fails or its file differs in size from the package.

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/message_queue.h"
#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/core/wnd.h"
#include "platform/text.h"
#include "upgrade/http_client.h"
#include "upgrade/package_digest.h"
#include "upgrade/package_download.h"
#include "upgrade/update_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A progress bar stand-in that keeps its position and counts the positions it was sent.
class ProgressBar : public CWnd {
 public:
  std::size_t updates = 0;
  WPARAM position = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == PBM_SETPOS) {
      ++updates;
      const WPARAM old = position;
      position = wParam;
      return static_cast<LRESULT>(old);
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

void MakePackage(const fs::path& path, std::uintmax_t size) {
  std::error_code ignored;
  if (fs::exists(path) && fs::file_size(path, ignored) == size) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uintmax_t written = 0; written < size; written += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(&block[i], &state, 8);
    }
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), size - written)));
  }
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double TimeCurl(const std::string& url, const fs::path& out) {
  fs::remove(out);
  std::vector<std::string> args = {"curl", "-s", "-o", out.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = SecondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Run {
  ProgressBar* bar;
  std::u16string destination;
  const std::optional<std::string>* sha256;
  bool ok = false;
  std::atomic<bool> done{false};
};

UINT Worker(void* param) {
  auto* run = static_cast<Run*>(param);
  run->ok = DownloadPackage(*run->bar, run->destination, *run->sha256);
  run->done = true;
  return 0;
}

double TimeDownloadPackage(const fs::path& out, const std::optional<std::string>& sha256,
                           std::size_t* updates) {
  fs::remove(out);
  ProgressBar bar;  // lives on this (the "UI") thread
  Run run{&bar, platform::Utf8ToUtf16(out.string()), &sha256};
  const auto start = Clock::now();
  if (AfxBeginThread(Worker, &run) == nullptr) return -1;
  framework::PumpMessagesUntil([&] { return run.done.load(); });
  const double seconds = SecondsSince(start);
  *updates = bar.updates;
  return run.ok && bar.position == 100 ? seconds : -1;
}

// A static file server of the kind that serves packages in the field: one GET at a time, the
// headers written by hand and the body sent from the page cache with sendfile(2), so that the
// server's side costs little of the machine's two cores. Any request is answered with the
// package; the connection is closed after it.
class SendfileServer {
 public:
  SendfileServer(int packageFd, std::uintmax_t size) : packageFd_(packageFd), size_(size) {}
  ~SendfileServer() { Stop(); }

  // The port it listens on (127.0.0.1), or -1.
  int Start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return -1;
    }
    serving_ = std::thread([this] { Serve(); });
    return ntohs(address.sin_port);
  }

  void Stop() {
    if (listener_ < 0) return;
    shutdown(listener_, SHUT_RDWR);
    if (serving_.joinable()) serving_.join();
    close(listener_);
    listener_ = -1;
  }

 private:
  void Serve() {
    for (;;) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;  // shut down
      if (ReadRequest(client)) SendPackage(client);
      close(client);
    }
  }

  // Reads up to the blank line that ends the request's headers.
  static bool ReadRequest(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0 || request.size() > 65536) return false;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void SendPackage(int client) const {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
        std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
    if (send(client, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      return;
    }
    off_t offset = 0;
    while (static_cast<std::uintmax_t>(offset) < size_) {
      if (sendfile(client, packageFd_, &offset, size_ - static_cast<std::uintmax_t>(offset)) <= 0) {
        return;
      }
    }
  }

  int packageFd_;
  std::uintmax_t size_;
  int listener_ = -1;
  std::thread serving_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uintmax_t sizeMb = 400;
  int rounds = 5;
  fs::path workdir = fs::temp_directory_path() / "pelmo-bench-download";
  bool checksum = true;
  bool httplibServer = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--size-mb")
      sizeMb = std::stoull(argv[i + 1]);
    else if (option == "--rounds")
      rounds = std::stoi(argv[i + 1]);
    else if (option == "--workdir")
      workdir = argv[i + 1];
    else if (option == "--checksum")
      checksum = std::string(argv[i + 1]) != "off";
    else if (option == "--server")
      httplibServer = std::string(argv[i + 1]) == "httplib";
  }
  if (!upgrade::InitializeHttp()) return 2;
  fs::create_directories(workdir);
  const fs::path package = workdir / "package.zip";
  const std::uintmax_t size = sizeMb * 1024 * 1024;
  MakePackage(package, size);

  // The server maps the package and hands out slices of it.
  const int fd = open(package.c_str(), O_RDONLY);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 2;
  const char* bytes = static_cast<const char*>(mapped);
  // The checksum a manifest would carry, computed once beforehand (not timed).
  std::optional<std::string> sha256;
  if (checksum) {
    upgrade::Sha256 digest;
    digest.Update(std::string_view(bytes, size));
    sha256 = digest.HexDigest();
  }
  httplib::Server server;
  std::thread serving;
  SendfileServer fileServer(fd, size);
  int port = -1;
  if (httplibServer) {
    server.Get("/upgrade/zulp.zip", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          size, "application/zip",
          [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            sink.write(bytes + offset, std::min<std::size_t>(length, 1 << 20));
            return true;
          });
    });
    port = server.bind_to_any_port("127.0.0.1");
    serving = std::thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    port = fileServer.Start();
  }
  if (port < 0) return 2;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  upgrade::PointEngineAtHost(host);
  const std::string url = "http://" + host + "/upgrade/zulp.zip";

  std::printf("package: %ju MiB, %d rounds, workdir %s, checksum %s, server %s\n", sizeMb, rounds,
              workdir.c_str(), checksum ? "checked" : "none",
              httplibServer ? "httplib" : "sendfile");
  std::vector<double> ours, curls;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    std::size_t updates = 0;
    double a = 0, b = 0;
    // Alternate which goes first.
    if (round % 2 == 0) {
      a = TimeDownloadPackage(workdir / "ours.zip", sha256, &updates);
      b = TimeCurl(url, workdir / "curl.zip");
    } else {
      b = TimeCurl(url, workdir / "curl.zip");
      a = TimeDownloadPackage(workdir / "ours.zip", sha256, &updates);
    }
    const bool sizesOk =
        fs::file_size(workdir / "ours.zip") == size && fs::file_size(workdir / "curl.zip") == size;
    if (a < 0 || b < 0 || !sizesOk) ++failures;
    std::printf("round %d: DownloadPackage %.3f s (%zu positions sent), curl %.3f s\n", round + 1,
                a, updates, b);
    ours.push_back(a);
    curls.push_back(b);
  }
  if (httplibServer) {
    server.stop();
    serving.join();
  }
  fileServer.Stop();
  munmap(mapped, size);
  close(fd);
  fs::remove(workdir / "ours.zip");
  fs::remove(workdir / "curl.zip");
  const double mo = Median(ours), mc = Median(curls);
  std::printf("median: DownloadPackage %.3f s (%.0f MiB/s), curl %.3f s (%.0f MiB/s), ratio %.3f\n",
              mo, sizeMb / mo, mc, sizeMb / mc, mo / mc);
  return failures == 0 ? 0 : 1;
}
