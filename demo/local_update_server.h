#pragma once
// An update server on 127.0.0.1 in the calling process, on a port the system picks: GET
// /upgrade/zulp.xml answers a manifest with the version given (and the package's checksum, when
// one is given), GET /upgrade/zulp.zip the package.
// The demo publishes its sample package with it, and the wizard's tests their packages.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace local_update_server {

// How the package goes out. By default at once; `piece` bytes at a time with `pause` before
// each lets a progress bar visibly move on a server as fast as memory; `holdAtHalf` sends the
// first half and then waits for Release(), so a test can look at the wizard mid-download.
// The rest are the faults of a misbehaving server, for the tests of the client's limits.
struct Delivery {
  std::size_t piece = 0;  // 0: as much as the connection takes
  std::chrono::milliseconds pause{0};
  bool holdAtHalf = false;
  std::chrono::milliseconds manifestDelay{0};  // how long the manifest answer takes
  int status = 200;                 // another status: both answers are a short error page with it
  std::size_t manifestPadding = 0;  // bytes of white space after the manifest's last element
  bool endless = false;             // the package answer never ends (and announces no length)
  // Bytes announced beyond the package's own: the answer is then cut off after the package.
  std::uint64_t announcedExtra = 0;
  // Both answers are a 302 to this address followed by the path asked for, when not empty.
  std::string redirectTo = {};
  // A proxy that asks for a log-in, when not empty ("user:password"): any request without
  // that Basic log-in in Proxy-Authorization is answered 407; with it, the manifest and the
  // package as a server would, and any other path 401, a server asking for a log-in of its
  // own. Each request is written as a line "<target> <Proxy-Authorization> <Authorization>"
  // (an empty header as "-") to `requestLog`, when given.
  std::string proxyLogin = {};
  std::string requestLog = {};
  // The files of this folder, by their names, when not empty (for a certificate authority's
  // revocation list).
  std::string servedFolder = {};
  // HTTPS with this certificate and key (PEM files), when both are given.
  std::string certificateFile = {};
  std::string keyFile = {};
};

class UpdateServer {
 public:
  // `sha256`: when not empty, the manifest names it as the package's SHA-256.
  UpdateServer(std::string version, std::string package, Delivery delivery = {},
               const std::string& sha256 = "");
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool IsRunning() const { return port_ > 0; }
  // "127.0.0.1:<port>"
  std::string Host() const;
  // Lets a held package answer go on.
  void Release();
  bool PackageRequested() const { return packageRequested_.load(); }
  // True once the manifest answer is on its way.
  bool ManifestAnswered() const { return manifestAnswered_.load(); }
  // Paths of the requests answered so far, in order.
  std::vector<std::string> Paths() const;

 private:
  // Answers every request as the proxy of Delivery::proxyLogin does.
  void ServeAsProxy();
  // Waits `pause`, or less when the server is being torn down; false then.
  bool Wait(std::chrono::milliseconds pause);

  std::string manifest_;
  std::string package_;
  Delivery delivery_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool stopping_ = false;
  std::atomic<bool> packageRequested_{false};
  std::atomic<bool> manifestAnswered_{false};
  std::vector<std::string> paths_;
};

}  // namespace local_update_server
