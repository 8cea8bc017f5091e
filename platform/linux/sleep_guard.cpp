#include "platform/sleep_guard.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/log.h"

namespace platform {
namespace {

// Where the system bus listens unless DBUS_SYSTEM_BUS_ADDRESS says otherwise (as libdbus reads it).
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// logind answers at once; a bus that does not answer must not hold up the installation for long.
constexpr int kReplyTimeoutMs = 2000;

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

// The bus address is read here on every call rather than through dbus_bus_get, which keeps the
// first address it saw for the life of the process.
int TakeInhibitorLock() {
  const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address = configured != nullptr && configured[0] != '\0'
                                  ? std::string(configured)
                                  : std::string(kSystemBusAddress);
  BusError error;
  Connection bus(dbus_connection_open_private(address.c_str(), error.get()));
  if (!bus) {
    LogNoLock("the system bus cannot be reached: " + error.Text());
    return -1;
  }
  // A bus that goes away must not end the program (libdbus's default for bus connections).
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  // The bus's greeting, as dbus_bus_register sends it but with a bounded wait.
  Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "Hello"));
  Message welcome(hello ? dbus_connection_send_with_reply_and_block(bus.get(), hello.get(),
                                                                    kReplyTimeoutMs, error.get())
                        : nullptr);
  const char* uniqueName = nullptr;
  if (!welcome ||
      !dbus_message_get_args(welcome.get(), error.get(), DBUS_TYPE_STRING, &uniqueName,
                             DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(bus.get(), uniqueName)) {
    LogNoLock("the system bus did not take the connection: " + error.Text());
    return -1;
  }
  Message call(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit"));
  const char* what = "sleep:idle";
  const char* who = "Pelmo Upgrader";
  const char* why = "The SD card is being written";
  const char* mode = "block";
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING,
                                         &who, DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                                         DBUS_TYPE_INVALID)) {
    LogNoLock("out of memory");
    return -1;
  }
  Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kReplyTimeoutMs,
                                                          error.get()));
  if (!reply) {
    LogNoLock("logind did not grant it: " + error.Text());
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
