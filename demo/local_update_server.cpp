/*
 * Runs an httplib server, plain or with TLS, on a loopback port the system picks, in a thread of
 * its own, and bends its answers by the Delivery given at construction. Handlers, the logger and
 * the proxy handler run on server threads and share mutex_ with the owner: it guards paths_, held_
 * and stopping_, and the one condition variable released_ wakes both a package answer held at half
 * and any Wait.
 */
#include "demo/local_update_server.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>

namespace local_update_server {
namespace {

// Encodes three bytes at a time into four digits, padding a short last group with '=': for two
// bytes, count is 2, so three digits and one '=' are written. Empty input gives an empty result.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      text += j <= count ? kDigits[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
  }
  return text;
}

}  // namespace

// The padding spaces go after the closing element, so the manifest stays well formed while growing
// by manifestPadding bytes.
UpdateServer::UpdateServer(std::string version, std::string package, Delivery delivery,
                           const std::string& sha256)
    : manifest_("<?xml version=\"1.0\"?>\r\n<ZULP>\r\n<VERSION>" + version + "</VERSION>\r\n" +
                (sha256.empty() ? "" : "<SHA256>" + sha256 + "</SHA256>\r\n") + "</ZULP>\r\n" +
                std::string(delivery.manifestPadding, ' ')),
      package_(std::move(package)),
      delivery_(delivery),
      server_(delivery.certificateFile.empty() || delivery.keyFile.empty()
                  ? std::make_unique<httplib::Server>()
                  : std::make_unique<httplib::SSLServer>(delivery.certificateFile.c_str(),
                                                         delivery.keyFile.c_str())),
      held_(delivery.holdAtHalf) {
  server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(mutex_);
    paths_.push_back(request.path);
  });
  // The proxy's pre-routing handler answers every request itself, so with a proxy log-in the
  // routes below are never reached.
  if (!delivery_.proxyLogin.empty()) ServeAsProxy();
  if (!delivery_.servedFolder.empty()) server_->set_mount_point("/", delivery_.servedFolder);
  // Used by both routes: a redirect wins over a status, and a status of 200 returns false so the
  // caller sends its normal answer.
  const auto errorPage = [this](httplib::Response& response, const httplib::Request& request) {
    if (!delivery_.redirectTo.empty()) {
      response.set_redirect(delivery_.redirectTo + request.path);
      return true;
    }
    if (delivery_.status == 200) return false;
    response.status = delivery_.status;
    response.set_content("<html><body>" + std::to_string(delivery_.status) + "</body></html>",
                         "text/html");
    return true;
  };
  server_->Get("/upgrade/zulp.xml",
               [this, errorPage](const httplib::Request& request, httplib::Response& response) {
                 // The delay ends early when the server is torn down; the handler then returns
                 // without marking the manifest answered.
                 if (delivery_.manifestDelay.count() > 0 && !Wait(delivery_.manifestDelay)) return;
                 manifestAnswered_ = true;
                 if (errorPage(response, request)) return;
                 response.set_content(manifest_, "text/xml");
               });
  server_->Get("/upgrade/zulp.zip",
               [this, errorPage](const httplib::Request& request, httplib::Response& response) {
                 packageRequested_ = true;
                 if (errorPage(response, request)) return;
                 if (delivery_.endless) {
                   response.set_chunked_content_provider(
                       "application/zip", [this](std::size_t, httplib::DataSink& sink) {
                         static const std::string block(64 * 1024, 'z');
                         // Each chunk waits one pause first; a false from Wait or from the write
                         // ends the answer, which is how teardown ends it.
                         return Wait(delivery_.pause) && sink.write(block.data(), block.size());
                       });
                   return;
                 }
                 // The announced length includes announcedExtra, but the provider stops at the
                 // package's end, so fewer bytes arrive than were announced.
                 response.set_content_provider(
                     package_.size() + delivery_.announcedExtra, "application/zip",
                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                       // Past the package only when more was announced: the connection is closed.
                       if (offset >= package_.size()) return false;
                       length = std::min(length, package_.size() - offset);
                       const std::size_t half = package_.size() / 2;
                       // Every piece from the middle on waits until held_ is false; without
                       // holdAtHalf it starts false, so this passes at once.
                       if (offset >= half) {
                         std::unique_lock lock(mutex_);
                         released_.wait(lock, [this] { return !held_; });
                       }
                       // A piece never crosses the middle: with a 1000-byte package and piece 256,
                       // the first pieces are 256 and 244 bytes, then offset 500 waits for
                       // Release().
                       std::size_t piece = offset < half ? std::min(length, half - offset) : length;
                       if (delivery_.piece > 0) piece = std::min(piece, delivery_.piece);
                       if (delivery_.pause.count() > 0 && !Wait(delivery_.pause)) return false;
                       sink.write(package_.data() + offset, piece);
                       return true;
                     });
               });
  // Binding before the thread starts makes port_ known when the constructor returns; a failed bind
  // starts no thread, and IsRunning() reports it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void UpdateServer::ServeAsProxy() {
  const std::string login = "Basic " + Base64(delivery_.proxyLogin);
  server_->set_pre_routing_handler(
      [this, login](const httplib::Request& request, httplib::Response& response) {
        const std::string proxyAuthorization = request.get_header_value("Proxy-Authorization");
        if (!delivery_.requestLog.empty()) {
          std::lock_guard lock(mutex_);
          const auto shown = [](const std::string& value) { return value.empty() ? "-" : value; };
          std::ofstream(delivery_.requestLog, std::ios::app)
              << request.target << " " << shown(proxyAuthorization) << " "
              << shown(request.get_header_value("Authorization")) << "\n";
        }
        if (proxyAuthorization != login) {
          response.status = 407;
          response.set_header("Proxy-Authenticate", "Basic realm=\"pelmo-test-proxy\"");
          response.set_content("<html><body>407</body></html>", "text/html");
        } else if (request.target.ends_with("/upgrade/zulp.xml")) {
          response.set_content(manifest_, "text/xml");
        } else if (request.target.ends_with("/upgrade/zulp.zip")) {
          response.set_content(package_, "application/zip");
        } else {
          response.status = 401;
          response.set_header("WWW-Authenticate", "Basic realm=\"pelmo-test-server\"");
          response.set_content("<html><body>401</body></html>", "text/html");
        }
        // Handled for every request, so neither a route nor the mount point answers while the
        // proxy is on.
        return httplib::Server::HandlerResponse::Handled;
      });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Frees a handler held at half and wakes any Wait, so that stop() and the join below are not
  // left waiting on a blocked handler.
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
  // wait_for returns the predicate's value, so this is true only when the whole pause passed
  // without stopping_; once stopping_ is set it returns false at once.
  return !released_.wait_for(lock, pause, [this] { return stopping_; });
}

std::vector<std::string> UpdateServer::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

}  // namespace local_update_server
