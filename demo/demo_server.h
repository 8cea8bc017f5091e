#pragma once
// The demo's update server: a real HTTP server on 127.0.0.1, inside the demo process, publishing
// a manifest with version 2.0 and the package built from demo/sample-package.

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace demo {

class DemoServer {
 public:
  // `package` is the whole package file. Starts listening on a port the system picks.
  explicit DemoServer(std::string package);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  bool IsRunning() const { return port_ > 0; }
  // "127.0.0.1:<port>"
  std::string Host() const;

 private:
  std::string manifest_;
  std::string package_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace demo
