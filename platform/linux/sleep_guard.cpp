#include "platform/sleep_guard.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/log.h"

namespace platform {
namespace {

// Where the system bus listens unless DBUS_SYSTEM_BUS_ADDRESS says otherwise (as libdbus reads it).
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// The whole conversation with the bus (connection, authentication, greeting and logind's answer)
// ends within this: logind answers at once, and a bus that does not answer must not hold up the
// installation for long.
constexpr std::chrono::milliseconds kBusBound{3000};
// The longest single wait for the bus's socket; libdbus is then given a turn to write what it has
// queued (its authentication lines among them), which it does not announce.
constexpr std::chrono::milliseconds kTurn{50};

using Clock = std::chrono::steady_clock;

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A DBusError that frees itself.
class BusError {
 public:
  BusError() { dbus_error_init(&error_); }
  ~BusError() { dbus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* get() { return &error_; }
  std::string Text() const {
    return dbus_error_is_set(&error_) ? std::string(error_.message) : std::string("no answer");
  }

 private:
  DBusError error_;
};

void LogNoLock(const std::string& why) {
  LogCause("the system may sleep while the card is written (no logind inhibitor lock): " + why);
}

struct PendingCloser {
  void operator()(DBusPendingCall* pending) const {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingCloser>;

// Whether a local socket at `address` takes a connection now. libdbus connects with a blocking
// connect(), which waits for ever on a listener whose queue is full (a bus that has stopped taking
// its connections); a non-blocking attempt answers at once. Only local sockets are accepted: the
// system bus is one, and an address of another kind could not be bounded this way.
bool AcceptsConnection(const std::string& address, std::string& why) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  BusError error;
  if (!dbus_parse_address(address.c_str(), &entries, &count, error.get()) || count < 1) {
    why = "its address cannot be read: " + error.Text();
    return false;
  }
  const std::string method = dbus_address_entry_get_method(entries[0]);
  const char* path = dbus_address_entry_get_value(entries[0], "path");
  const char* abstract = dbus_address_entry_get_value(entries[0], "abstract");
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::string name = path != nullptr ? path : abstract != nullptr ? abstract : "";
  const bool usable = method == "unix" && !name.empty() && name.size() < sizeof where.sun_path;
  dbus_address_entries_free(entries);
  if (!usable) {
    why = "its address is not a local socket: " + address;
    return false;
  }
  // An abstract name is written behind a leading NUL.
  const std::size_t offset = path != nullptr ? 0 : 1;
  std::memcpy(where.sun_path + offset, name.data(), name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  const bool taken = connect(probe, reinterpret_cast<const sockaddr*>(&where), length) == 0;
  const int cause = errno;
  close(probe);
  if (!taken) {
    why = cause == EAGAIN ? std::string("it takes no connections") : std::strerror(cause);
  }
  return taken;
}

// Runs the connection's reading and writing, without blocking in libdbus, until `done` says so,
// the connection ends or the deadline passes. Answers whether `done` said so.
template <typename Done>
bool RunUntil(DBusConnection* bus, Clock::time_point deadline, Done done) {
  for (;;) {
    if (!dbus_connection_read_write(bus, 0)) return false;  // the connection has ended
    while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int socket = -1;
    if (left.count() <= 0 || !dbus_connection_get_socket(bus, &socket)) return false;
    pollfd ready{socket, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(std::min(left, kTurn).count()));
  }
}

// Sends `call` and answers its reply, or nothing (with the reason in `why`) when none came by the
// deadline.
Message Ask(DBusConnection* bus, DBusMessage* call, Clock::time_point deadline, std::string& why) {
  DBusPendingCall* sent = nullptr;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!dbus_connection_send_with_reply(bus, call, &sent,
                                       static_cast<int>(std::max<long long>(left.count(), 1))) ||
      sent == nullptr) {
    why = "the message cannot be sent";
    return nullptr;
  }
  Pending pending(sent);
  if (!RunUntil(bus, deadline, [&] { return dbus_pending_call_get_completed(sent) != 0; })) {
    why = dbus_connection_get_is_connected(bus) ? "no answer in time" : "the connection ended";
    return nullptr;
  }
  Message reply(dbus_pending_call_steal_reply(sent));
  if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* text = nullptr;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    why = std::string(dbus_message_get_error_name(reply.get())) +
          (text != nullptr ? std::string(": ") + text : std::string());
    return nullptr;
  }
  if (!reply) why = "no answer";
  return reply;
}

// Takes logind's lock over the system bus within kBusBound, or answers -1 after one log line. The
// bus address is read here on every call rather than through dbus_bus_get, which keeps the first
// address it saw for the life of the process and waits on the bus without a bound.
int TakeInhibitorLock() {
  const Clock::time_point deadline = Clock::now() + kBusBound;
  const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address = configured != nullptr && configured[0] != '\0'
                                  ? std::string(configured)
                                  : std::string(kSystemBusAddress);
  std::string why;
  if (!AcceptsConnection(address, why)) {
    LogNoLock("the system bus cannot be reached: " + why);
    return -1;
  }
  BusError error;
  Connection bus(dbus_connection_open_private(address.c_str(), error.get()));
  if (!bus) {
    LogNoLock("the system bus cannot be reached: " + error.Text());
    return -1;
  }
  // A bus that goes away must not end the program (libdbus's default for bus connections).
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  // The authentication, then the bus's greeting, as dbus_bus_register sends it but bounded.
  if (!RunUntil(bus.get(), deadline,
                [&] { return dbus_connection_get_is_authenticated(bus.get()) != 0; })) {
    LogNoLock("the system bus did not authenticate the connection in time");
    return -1;
  }
  Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "Hello"));
  Message welcome(hello ? Ask(bus.get(), hello.get(), deadline, why) : nullptr);
  const char* uniqueName = nullptr;
  if (!welcome ||
      !dbus_message_get_args(welcome.get(), error.get(), DBUS_TYPE_STRING, &uniqueName,
                             DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(bus.get(), uniqueName)) {
    LogNoLock("the system bus did not take the connection: " +
              (welcome ? error.Text()
               : hello ? why
                       : std::string("out of memory")));
    return -1;
  }
  Message call(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit"));
  const char* what = "sleep:idle";
  const char* who = "Pelmo Upgrader";
  const char* reason = "The SD card is being written";
  const char* mode = "block";
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING,
                                         &who, DBUS_TYPE_STRING, &reason, DBUS_TYPE_STRING, &mode,
                                         DBUS_TYPE_INVALID)) {
    LogNoLock("out of memory");
    return -1;
  }
  Message reply(Ask(bus.get(), call.get(), deadline, why));
  if (!reply) {
    LogNoLock("logind did not grant it: " + why);
    return -1;
  }
  int lock = -1;  // libdbus hands over a descriptor of the caller's own
  if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UNIX_FD, &lock,
                             DBUS_TYPE_INVALID)) {
    LogNoLock("logind's answer holds no lock: " + error.Text());
    return -1;
  }
  return lock;
}

}  // namespace

struct SleepGuard::Lock {
  int descriptor = -1;  // logind holds the lock until this is closed
};

SleepGuard::SleepGuard() : lock_(std::make_unique<Lock>()) {
  lock_->descriptor = TakeInhibitorLock();
}

SleepGuard::~SleepGuard() {
  if (lock_->descriptor >= 0) close(lock_->descriptor);
}

bool SleepGuard::IsHeld() const {
  return lock_->descriptor >= 0;
}

}  // namespace platform
