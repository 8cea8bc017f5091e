// A stand-in for logind on a private bus, for the sleep guard's test: owns the name
// org.freedesktop.login1, answers Manager.Inhibit with the write end of a pipe, as logind does with
// its FIFO, and reports on stdout, one line each: "ready" once it owns the name, "inhibit WHAT
// WHO MODE" for each lock it grants, and "released" when the holder of a lock has closed it.
//
// Usage: fake_logind BUS_ADDRESS

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Report(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void AnswerInhibit(DBusConnection* bus, DBusMessage* call, std::vector<int>& locks) {
  const char* what = nullptr;
  const char* who = nullptr;
  const char* why = nullptr;
  const char* mode = nullptr;
  DBusError error;
  dbus_error_init(&error);
  if (!dbus_message_get_args(call, &error, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                             DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
    DBusMessage* refusal = dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, error.message);
    dbus_connection_send(bus, refusal, nullptr);
    dbus_message_unref(refusal);
    dbus_error_free(&error);
    return;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  DBusMessage* reply = dbus_message_new_method_return(call);
  dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);
  dbus_connection_send(bus, reply, nullptr);
  dbus_connection_flush(bus);
  dbus_message_unref(reply);
  close(ends[1]);  // the message holds its own copy; the holder's is the last one
  locks.push_back(ends[0]);
  std::printf("inhibit %s %s %s\n", what, who, mode);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(argv[1], &error);
  if (bus == nullptr || !dbus_bus_register(bus, &error)) return 1;
  if (dbus_bus_request_name(bus, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    return 1;
  }
  Report("ready");
  std::vector<int> locks;
  while (dbus_connection_read_write(bus, 50)) {
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "Inhibit")) {
        AnswerInhibit(bus, message, locks);
      } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        DBusMessage* refusal = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "");
        dbus_connection_send(bus, refusal, nullptr);
        dbus_message_unref(refusal);
      }
      dbus_message_unref(message);
    }
    for (auto lock = locks.begin(); lock != locks.end();) {
      pollfd ready{*lock, POLLIN, 0};
      char byte = 0;
      if (poll(&ready, 1, 0) == 1 && read(*lock, &byte, 1) == 0) {
        close(*lock);
        lock = locks.erase(lock);
        Report("released");
      } else {
        ++lock;
      }
    }
  }
  return 0;
}
