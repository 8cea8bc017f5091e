#pragma once
// A real HTTP server on 127.0.0.1 in the test process, on a port the system picks. Handlers are
// registered by the setup function before the server starts, as the server requires. Given a
// certificate and its key (PEM files), it serves HTTPS instead.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TestServer {
 public:
  explicit TestServer(const std::function<void(httplib::Server&, TestServer&)>& setup,
                      const std::string& certificateFile = "", const std::string& keyFile = "")
      : server_(MakeServer(certificateFile, keyFile)) {
    // Recorded before the answer goes out, so a test sees every request its call has made.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
      userAgents_.push_back(request.get_header_value("User-Agent"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    setup(*server_, *this);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait in its queue until the thread accepts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string httpsHost() const { return "https://" + host(); }

  // Paths of the requests answered so far, in order.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::string> userAgents() const {
    std::lock_guard lock(mutex_);
    return userAgents_;
  }

  // For handlers that hold a connection open: true once the server is being torn down.
  bool stopping() const { return stopping_; }
  // Waits until the server is torn down, in short sleeps.
  void WaitForStop() const {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

 private:
  static std::unique_ptr<httplib::Server> MakeServer(const std::string& certificateFile,
                                                     const std::string& keyFile) {
    if (certificateFile.empty()) return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
  }

  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> userAgents_;
};

// A port on 127.0.0.1 where nothing listens (taken from the system, then released).
int UnusedPort();

}  // namespace testing_support
