#include "demo/demo_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace demo {

DemoServer::DemoServer(std::string package)
    : manifest_("<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>2.0</VERSION>\r\n</ZULP>\r\n"),
      package_(std::move(package)),
      server_(std::make_unique<httplib::Server>()) {
  server_->Get("/upgrade/zulp.xml", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest_, "text/xml");
  });
  // Sent in small pieces of a known total length, a little apart, so that the wizard's bar
  // visibly moves by percent on a server that is otherwise as fast as memory.
  server_->Get("/upgrade/zulp.zip", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        package_.size(), "application/zip",
        [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t piece = std::min<std::size_t>(length, 256);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          sink.write(package_.data() + offset, piece);
          return true;
        });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

DemoServer::~DemoServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string DemoServer::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace demo
