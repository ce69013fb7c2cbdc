#include "forms/notifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariant>
#include <QVariantMap>
#include <atomic>

#include "forms/qt_text.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kReplyTimeoutMs = 10000;  // a hung service must not pile up calls for long
constexpr int kShowForMs = -1;          // the desktop's own default

std::atomic<int> connectionCount{0};

}  // namespace

TNotifier::TNotifier() : calls_(std::make_unique<QObject>()) {}

TNotifier::~TNotifier()
{
    calls_.reset();  // replies still on their way find no one to tell
    bus_.reset();
    if (!connectionName_.empty())
        QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

// The address in the environment is read when the first call goes out, not
// once per process as the shared session connection does: a test's private
// bus is the one used.
bool TNotifier::Connect()
{
    if (bus_)
        return bus_->isConnected();
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
    } else {
        connectionName_ = "sarakiyo-notifier-" + std::to_string(++connectionCount);
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QString::fromStdString(connectionName_)));
    }
    if (!bus_->isConnected()) {
        Fail(NotifierProblem::NoBus, FromQString(bus_->lastError().message()));
        return false;
    }
    return true;
}

void TNotifier::CheckService()
{
    Call("GetServerInformation", {});
}

void TNotifier::Notify(const std::string& summary, const std::string& body)
{
    sent_.push_back({summary, body});
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sarakiyo"));
    // The body is markup to most services: a "<" in a server's reply must
    // show as written, not open a tag.
    Call("Notify", {ToQString(appName_), 0u, QStringLiteral("sarakiyo"), ToQString(summary),
                    ToQString(body).toHtmlEscaped(),
                    QStringList(), hints, kShowForMs});
}

void TNotifier::Call(const std::string& method, const std::vector<QVariant>& arguments)
{
    if (!Connect())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromStdString(method));
    for (const QVariant& argument : arguments)
        message << argument;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message, kReplyTimeoutMs), calls_.get());
    ++pending_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, watcher] {
        watcher->deleteLater();
        --pending_;
        if (!watcher->isError())
            return;
        const QDBusError error = watcher->error();
        const bool absent = error.type() == QDBusError::ServiceUnknown;
        Fail(absent ? NotifierProblem::NoService : NotifierProblem::Refused, FromQString(error.message()));
    });
}

void TNotifier::Fail(NotifierProblem problem, const std::string& detail)
{
    if (unavailable_)
        return;
    unavailable_ = true;
    if (OnUnavailable)
        DispatchEvent([&] { OnUnavailable(this, problem, detail); });
}
