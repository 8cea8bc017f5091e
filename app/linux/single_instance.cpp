#include "app/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <chrono>
#include <thread>

#include "app/linux/x11_windows.h"
#include "platform/log.h"

namespace single_instance {
namespace {

constexpr int kConnectMilliseconds = 2000;
// A copy that holds the lock listens a moment after it took it; a later copy looks for it this
// often, for this long, before it gives up and ends anyway (it never runs beside the holder).
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr int kClaimAttempts = 200;
constexpr int kAnswerMilliseconds = 5000;
const QByteArray kRequest = "raise\n";
const QByteArray kAnswer = "ok\n";

// The lock and the socket live in a folder that only this user can make or enter: every copy
// must find the same one, and nobody else may take it first. XDG_RUNTIME_DIR where the session
// provides one that is a real folder of this user that nobody else can enter; otherwise the
// user's own state folder below the home folder, the log's. Never a name in a shared temporary
// folder (another user can make it first, and each copy would then make a folder of its own)
// and never an abstract socket name (any user can bind one first). Empty when there is neither.
QString RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (!runtime.isEmpty() && lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == getuid() && (info.st_mode & 077) == 0) {
    return QString::fromLocal8Bit(runtime);
  }
  return QString::fromStdString(platform::OwnStateFolder());
}

}  // namespace

QString SocketPathFor(const QString& title) {
  const QString folder = RuntimeFolder();
  if (folder.isEmpty()) return {};
  const QByteArray key =
      QCryptographicHash::hash(title.toCaseFolded().toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(24);
  return QDir(folder).filePath(QStringLiteral("pelmo-upgrader-") + QString::fromLatin1(key));
}

bool RaiseX11WindowTitled(const QString& title) {
  const std::uint64_t window = x11_windows::FindMappedWindow([&](const std::string& utf8) {
    return QString::fromUtf8(utf8).compare(title, Qt::CaseInsensitive) == 0;
  });
  if (window == 0) return false;
  x11_windows::BringForward(window);
  return true;
}

bool SignalListeningInstance(const QString& title) {
  const QString path = SocketPathFor(title);
  if (path.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kConnectMilliseconds)) return false;
  socket.write(kRequest);
  socket.waitForBytesWritten(kAnswerMilliseconds);
  // The answer only tells that the request was handled; a copy that is busy in a modal box
  // answers as well, so its absence is not an error.
  socket.waitForReadyRead(kAnswerMilliseconds);
  socket.disconnectFromServer();
  return true;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::Claim InstanceLock::TryAcquire(const QString& title) {
  if (fd_ >= 0) return Claim::Acquired;
  const QString socketPath = SocketPathFor(title);
  if (socketPath.isEmpty()) return Claim::Unavailable;
  const QByteArray path = QFile::encodeName(socketPath + QStringLiteral(".lock"));
  const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Claim::Unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Claim::HeldByAnother : Claim::Unavailable;
  }
  // The file itself stays: removing a lock file would let a third copy lock a fresh one.
  fd_ = fd;
  return Claim::Acquired;
}

bool BringExistingInstanceForward(const QString& title, InstanceLock& lock) {
  if (RaiseX11WindowTitled(title)) return true;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    switch (lock.TryAcquire(title)) {
      case InstanceLock::Claim::Acquired:
        return false;
      case InstanceLock::Claim::Unavailable:
        return SignalListeningInstance(title);
      case InstanceLock::Claim::HeldByAnother:
        if (SignalListeningInstance(title)) return true;
        break;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
  // The holder runs but does not answer: it is still the one copy.
  return true;
}

InstanceBeacon::InstanceBeacon(const QString& title, std::function<void()> bringForward)
    : bringForward_(std::move(bringForward)), server_(std::make_unique<QLocalServer>()) {
  const QString path = SocketPathFor(title);
  if (path.isEmpty()) return;
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_.get(), &QLocalServer::newConnection, this, &InstanceBeacon::OnNewConnection);
  if (server_->listen(path)) return;
  // A socket file is in the way. Only one that nobody answers on is left over from a copy that
  // has ended; a live copy's socket is never removed.
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(kConnectMilliseconds)) return;
  QLocalServer::removeServer(path);
  server_->listen(path);
}

InstanceBeacon::~InstanceBeacon() = default;

bool InstanceBeacon::IsListening() const {
  return server_->isListening();
}

void InstanceBeacon::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      if (socket->readLine(64) == kRequest && bringForward_) bringForward_();
      socket->write(kAnswer);
      socket->flush();
      socket->disconnectFromServer();
    });
  }
}

}  // namespace single_instance
