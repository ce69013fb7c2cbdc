#pragma once
// A private D-Bus session bus for one test (dbus-daemon, private_bus.conf), its
// address put in DBUS_SESSION_BUS_ADDRESS while it lives, and optionally the
// fake notification service (fake_notifications.py) on it. A missing
// dbus-daemon or python3-dbus is a failure, never a skip.
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class PrivateSessionBus {
public:
    PrivateSessionBus();   // starts the daemon; Error() says why when it could not
    ~PrivateSessionBus();  // stops the service and the daemon, restores the variable
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return address_; }
    const std::string& Error() const { return error_; }

    // Starts fake_notifications.py (from the source tree) recording into a
    // file of its own; false (and Error) when it did not own the name in time.
    bool StartNotificationService(const std::string& sourceDir);
    // The Notify calls recorded so far, one JSON text each.
    std::vector<std::string> Notifications() const;

private:
    std::string address_;
    std::string error_;
    std::string oldAddress_;
    bool hadAddress_ = false;
    pid_t daemon_ = -1;
    pid_t service_ = -1;
    std::string record_;
};

}  // namespace testsupport
