#include "demo/local_update_server.h"

#include <httplib.h>

#include <algorithm>

namespace local_update_server {

UpdateServer::UpdateServer(std::string version, std::string package, Delivery delivery,
                           const std::string& sha256)
    : manifest_("<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>" + version + "</VERSION>\r\n" +
                (sha256.empty() ? "" : "<SHA256>" + sha256 + "</SHA256>\r\n") + "</ZULP>\r\n"),
      package_(std::move(package)),
      delivery_(delivery),
      server_(std::make_unique<httplib::Server>()),
      held_(delivery.holdAtHalf) {
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    paths_.push_back(request.path);
  });
  server_->Get("/upgrade/zulp.xml", [this](const httplib::Request&, httplib::Response& response) {
    if (delivery_.manifestDelay.count() > 0) std::this_thread::sleep_for(delivery_.manifestDelay);
    manifestAnswered_ = true;
    response.set_content(manifest_, "text/xml");
  });
  server_->Get("/upgrade/zulp.zip", [this](const httplib::Request&, httplib::Response& response) {
    packageRequested_ = true;
    response.set_content_provider(
        package_.size(), "application/zip",
        [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const std::size_t half = package_.size() / 2;
          if (offset >= half) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return !held_; });
          }
          std::size_t piece = offset < half ? std::min(length, half - offset) : length;
          if (delivery_.piece > 0) piece = std::min(piece, delivery_.piece);
          if (delivery_.pause.count() > 0) std::this_thread::sleep_for(delivery_.pause);
          sink.write(package_.data() + offset, piece);
          return true;
        });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

UpdateServer::~UpdateServer() {
  Release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateServer::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void UpdateServer::Release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  released_.notify_all();
}

std::vector<std::string> UpdateServer::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

}  // namespace local_update_server
