// pelmo-test-server: the update server of the tests that cannot hold one in their own process
// (the Windows build's tests, which run under wine, and the Windows smoke run). One server per
// way of answering, each on a port of its own on 127.0.0.1; the ports are written as lines
// "<name> <port>" (and "pid <pid>") to the file given with --ports, or to the standard output.
//
//   pelmo-test-server --package FILE --version V [--ports FILE] [--background] [--lifetime S]
//                     [--tls FOLDER --certificates SCRIPT]
//   pelmo-test-server --stop FILE
//
// --tls adds HTTPS ports with certificates that SCRIPT (tests/windows/make_certificates.sh) makes
// into FOLDER, naming the address where the port "crl" serves the authority's revocation list
// (a client that checks revocation, as wine's does, fails without one): "tls" (good.pem,
// vouched for by authority.pem, for 127.0.0.1), "tlsexpired",
// "tlsmisnamed" (for another host), "tlsselfsigned", "tlsredirect" (a redirect to the "tls"
// port) and "tlsdowngrade" (a redirect to the plain "good" port). The port "proxy" is a proxy
// that asks for a log-in (see Delivery::proxyLogin).
// --background returns once the ports file is written, leaving the servers running detached
// from the caller's terminal and output (as a test fixture needs); --stop ends the servers named
// by a ports file. The servers end by themselves after --lifetime seconds (default 900).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/local_update_server.h"
#include "upgrade/package_digest.h"
#include "upgrade/version_check.h"

namespace {

using local_update_server::Delivery;
using local_update_server::UpdateServer;
using namespace std::chrono_literals;

struct Way {
  const char* name;
  Delivery delivery;
  enum { NoChecksum, RightChecksum, WrongChecksum } checksum = NoChecksum;
};

// What each port answers. The package is the one given; the manifest names the version given.
std::vector<Way> Ways() {
  const auto with = [](auto change) {
    Delivery delivery;
    change(delivery);
    return delivery;
  };
  return {
      {"good", {}},
      {"checksum", {}, Way::RightChecksum},
      {"badchecksum", {}, Way::WrongChecksum},
      {"status404", with([](Delivery& d) { d.status = 404; })},
      {"status500", with([](Delivery& d) { d.status = 500; })},
      // Over the client's manifest cap by one byte.
      {"bigmanifest", with([](Delivery& d) { d.manifestPadding = upgrade::kMaxManifestBytes; })},
      // The manifest never answers; the package stops after its first half.
      {"stall", with([](Delivery& d) {
         d.manifestDelay = std::chrono::hours(1);
         d.holdAtHalf = true;
       })},
      // 2 bytes every 250 ms: 8 bytes a second.
      {"trickle", with([](Delivery& d) {
         d.piece = 2;
         d.pause = 250ms;
       })},
      // 1 KiB every 200 ms: 5 KiB a second, within the client's limits, slow enough for the
      // Windows smoke run to see the downloading page under way.
      {"slow", with([](Delivery& d) {
         d.piece = 1024;
         d.pause = 200ms;
       })},
      {"endless", with([](Delivery& d) { d.endless = true; })},
      // 5 GiB more than the package announced: over the largest package a client takes.
      {"oversized", with([](Delivery& d) { d.announcedExtra = std::uint64_t{5} << 30; })},
      // 1000 bytes fewer than announced.
      {"short", with([](Delivery& d) { d.announcedExtra = 1000; })},
  };
}

std::string Sha256Of(const std::string& data) {
  upgrade::Sha256 digest;
  digest.Update(data);
  return digest.HexDigest();
}

int Usage() {
  std::cerr << "usage: pelmo-test-server --package FILE --version V [--ports FILE] [--background]"
               " [--lifetime SECONDS] [--tls FOLDER --certificates SCRIPT]\n       "
               "pelmo-test-server --stop FILE\n";
  return 2;
}

// True while the process runs: it exists and is not merely waiting to be reaped (the servers
// run detached, so their parent is the system's first process, which may reap late).
bool IsRunning(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, name, state;
  return !(stat >> number >> name >> state) || state != "Z";
}

// Ends the servers of a ports file: signals its pid and waits until the process has gone.
int Stop(const std::string& portsFile) {
  std::ifstream in(portsFile);
  std::string name;
  long value = 0;
  while (in >> name >> value) {
    if (name != "pid" || value <= 0) continue;
    const auto pid = static_cast<pid_t>(value);
    if (kill(pid, SIGTERM) != 0) return 0;  // gone already
    for (int i = 0; i < 500 && IsRunning(pid); ++i) std::this_thread::sleep_for(20ms);
    return IsRunning(pid) ? 1 : 0;
  }
  std::cerr << "pelmo-test-server: no pid in " << portsFile << "\n";
  return 1;
}

// Writes the file whole under a temporary name first, so a reader never sees half of it.
bool WritePorts(const std::string& portsFile, const std::string& text) {
  if (portsFile.empty()) {
    std::cout << text << std::flush;
    return true;
  }
  const std::string partial = portsFile + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), portsFile.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string packageFile, version, portsFile, stopFile, tlsFolder, certificateScript;
  bool background = false;
  long lifetime = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--package" && hasValue) {
      packageFile = argv[++i];
    } else if (arg == "--version" && hasValue) {
      version = argv[++i];
    } else if (arg == "--ports" && hasValue) {
      portsFile = argv[++i];
    } else if (arg == "--stop" && hasValue) {
      stopFile = argv[++i];
    } else if (arg == "--lifetime" && hasValue) {
      lifetime = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--tls" && hasValue) {
      tlsFolder = argv[++i];
    } else if (arg == "--certificates" && hasValue) {
      certificateScript = argv[++i];
    } else if (arg == "--background") {
      background = true;
    } else {
      return Usage();
    }
  }
  if (!stopFile.empty()) return Stop(stopFile);
  if (packageFile.empty() || version.empty() || lifetime <= 0 ||
      tlsFolder.empty() != certificateScript.empty()) {
    return Usage();
  }
  std::ifstream in(packageFile, std::ios::binary);
  const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::cerr << "pelmo-test-server: cannot read " << packageFile << "\n";
    return 1;
  }

  // In the background the caller waits only until the servers listen: the child reports that
  // through a pipe, and holds none of the caller's output open.
  int ready[2] = {-1, -1};
  if (background) {
    if (portsFile.empty() || pipe(ready) != 0) return Usage();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
      close(ready[1]);
      char answer = 0;
      return read(ready[0], &answer, 1) == 1 && answer == '1' ? 0 : 1;
    }
    close(ready[0]);
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }

  // The stop signals are taken by sigtimedwait below, not by a handler; the servers' threads
  // inherit the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string sha256 = Sha256Of(package);
  std::string wrongSha256 = sha256;
  if (!wrongSha256.empty()) wrongSha256[0] = wrongSha256[0] == '0' ? '1' : '0';
  std::vector<std::unique_ptr<UpdateServer>> servers;
  std::ostringstream ports;
  ports << "pid " << getpid() << "\n";
  for (const Way& way : Ways()) {
    const std::string checksum = way.checksum == Way::RightChecksum   ? sha256
                                 : way.checksum == Way::WrongChecksum ? wrongSha256
                                                                      : "";
    servers.push_back(std::make_unique<UpdateServer>(version, package, way.delivery, checksum));
    if (!servers.back()->IsRunning()) return 1;
    ports << way.name << " " << servers.back()->Host().substr(servers.back()->Host().rfind(':') + 1)
          << "\n";
  }
  if (!tlsFolder.empty()) {
    {
      Delivery delivery;
      delivery.servedFolder = tlsFolder;
      servers.push_back(std::make_unique<UpdateServer>(version, package, delivery));
      if (!servers.back()->IsRunning()) return 1;
      const std::string host = servers.back()->Host();
      ports << "crl " << host.substr(host.rfind(':') + 1) << "\n";
      // The folder is made afresh; the server serves what it holds when asked.
      const std::string command = "'" + certificateScript + "' '" + tlsFolder + "' 'http://" +
                                  host + "/authority.crl' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return 1;
    }
    const std::string plainHost = servers.front()->Host();  // the "good" way's
    std::string secureHost;
    const auto serve = [&](const char* name, const char* certificate, const std::string& to) {
      Delivery delivery;
      delivery.certificateFile = tlsFolder + "/" + certificate + ".pem";
      delivery.keyFile = tlsFolder + "/" + certificate + ".key";
      delivery.redirectTo = to;
      servers.push_back(std::make_unique<UpdateServer>(version, package, delivery));
      if (!servers.back()->IsRunning()) return false;
      const std::string host = servers.back()->Host();
      if (secureHost.empty()) secureHost = host;
      ports << name << " " << host.substr(host.rfind(':') + 1) << "\n";
      return true;
    };
    if (!serve("tls", "good", "") || !serve("tlsexpired", "expired", "") ||
        !serve("tlsmisnamed", "misnamed", "") || !serve("tlsselfsigned", "selfsigned", "") ||
        !serve("tlsredirect", "good", "https://" + secureHost) ||
        !serve("tlsdowngrade", "good", "http://" + plainHost)) {
      return 1;
    }
  }
  // A proxy asking for the log-in "pelmo:proxy-secret"; what it was sent goes to
  // <ports file>.proxy-requests.
  {
    Delivery delivery;
    delivery.proxyLogin = "pelmo:proxy-secret";
    delivery.requestLog = portsFile.empty() ? "" : portsFile + ".proxy-requests";
    if (!delivery.requestLog.empty()) std::remove(delivery.requestLog.c_str());
    servers.push_back(std::make_unique<UpdateServer>(version, package, delivery));
    if (!servers.back()->IsRunning()) return 1;
    const std::string host = servers.back()->Host();
    ports << "proxy " << host.substr(host.rfind(':') + 1) << "\n";
  }
  if (!WritePorts(portsFile, ports.str())) return 1;
  if (background) {
    const char answer = '1';
    if (write(ready[1], &answer, 1) != 1) return 1;
    close(ready[1]);
  }

  const timespec limit{static_cast<time_t>(lifetime), 0};
  sigtimedwait(&stopSignals, nullptr, &limit);
  if (!portsFile.empty()) std::remove(portsFile.c_str());
  // Handlers may be waiting on connections the clients left open: nothing is torn down.
  std::_Exit(0);
}
