#pragma once
// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). Calls never wait: each goes out
// asynchronously, and a desktop that cannot take them is told once through
// OnUnavailable. What was handed over is kept as members.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/component.h"

class QDBusConnection;
class QObject;
class QVariant;

enum class NotifierProblem {
    NoBus,      // no session bus to connect to
    NoService,  // nothing on the bus takes notifications
    Refused,    // the service answered with an error
};

class TNotifier : public TComponent {
public:
    struct Notification {
        std::string summary;  // Shift_JIS
        std::string body;     // Shift_JIS; lines separated by '\n'
    };

    TNotifier();
    ~TNotifier() override;

    // The name the desktop shows as the sender.
    const std::string& AppName() const { return appName_; }
    void SetAppName(const std::string& name) { appName_ = name; }

    // Asks the service who it is, so that a desktop without one is told
    // before the first notification would be lost.
    void CheckService();
    void Notify(const std::string& summary, const std::string& body);
    // Every notification handed over, in order.
    const std::vector<Notification>& Notifications() const { return sent_; }

    // Fired at most once, in the message loop: why notifications cannot be
    // shown, and the bus's own words for it (Shift_JIS; may be empty). Later
    // notifications are still tried: a service may start afterwards.
    std::function<void(TObject* Sender, NotifierProblem problem, const std::string& detail)> OnUnavailable;
    bool Unavailable() const { return unavailable_; }
    // Calls still awaiting the service's reply.
    int Pending() const { return pending_; }

private:
    bool Connect();
    void Call(const std::string& method, const std::vector<QVariant>& arguments);
    void Fail(NotifierProblem problem, const std::string& detail);

    std::string appName_;
    std::vector<Notification> sent_;
    std::string connectionName_;
    std::unique_ptr<QDBusConnection> bus_;
    std::unique_ptr<QObject> calls_;  // parent of the replies awaited; they go with it
    bool unavailable_ = false;
    int pending_ = 0;
};
