#include "demo/local_update_server.h"

#include <httplib.h>

#include <algorithm>

namespace local_update_server {

UpdateServer::UpdateServer(std::string version, std::string package, Delivery delivery,
                           const std::string& sha256)
    : manifest_("<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>" + version + "</VERSION>\r\n" +
                (sha256.empty() ? "" : "<SHA256>" + sha256 + "</SHA256>\r\n") + "</ZULP>\r\n" +
                std::string(delivery.manifestPadding, ' ')),
      package_(std::move(package)),
      delivery_(delivery),
      server_(std::make_unique<httplib::Server>()),
      held_(delivery.holdAtHalf) {
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    paths_.push_back(request.path);
  });
  const auto errorPage = [this](httplib::Response& response) {
    if (delivery_.status == 200) return false;
    response.status = delivery_.status;
    response.set_content("<html><body>" + std::to_string(delivery_.status) + "</body></html>",
                         "text/html");
    return true;
  };
  server_->Get("/upgrade/zulp.xml",
               [this, errorPage](const httplib::Request&, httplib::Response& response) {
                 if (delivery_.manifestDelay.count() > 0 && !Wait(delivery_.manifestDelay)) return;
                 manifestAnswered_ = true;
                 if (errorPage(response)) return;
                 response.set_content(manifest_, "text/xml");
               });
  server_->Get("/upgrade/zulp.zip",
               [this, errorPage](const httplib::Request&, httplib::Response& response) {
                 packageRequested_ = true;
                 if (errorPage(response)) return;
                 if (delivery_.endless) {
                   response.set_chunked_content_provider(
                       "application/zip", [this](std::size_t, httplib::DataSink& sink) {
                         static const std::string block(64 * 1024, 'z');
                         return Wait(delivery_.pause) && sink.write(block.data(), block.size());
                       });
                   return;
                 }
                 response.set_content_provider(
                     package_.size() + delivery_.announcedExtra, "application/zip",
                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       // Past the package only when more was announced: the connection is closed.
                       if (offset >= package_.size()) return false;
                       length = std::min(length, package_.size() - offset);
                       const std::size_t half = package_.size() / 2;
                       if (offset >= half) {
                         std::unique_lock lock(mutex_);
                         released_.wait(lock, [this] { return !held_; });
                       }
                       std::size_t piece = offset < half ? std::min(length, half - offset) : length;
                       if (delivery_.piece > 0) piece = std::min(piece, delivery_.piece);
                       if (delivery_.pause.count() > 0 && !Wait(delivery_.pause)) return false;
                       sink.write(package_.data() + offset, piece);
                       return true;
                     });
               });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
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

bool UpdateServer::Wait(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !released_.wait_for(lock, pause, [this] { return stopping_; });
}

std::vector<std::string> UpdateServer::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

}  // namespace local_update_server
