/*
 * Lets a second start reach the window already open on a folder, through a one-line exchange on a
 * local socket. FirstWindowServerName turns the folder into a socket path, so both sides need the
 * same folder string and environment to meet. The listening side reads one line per connection,
 * runs OnRaise for a valid request, answers and hangs up; another line gets no answer. The asking
 * side retries until it connects, and one deadline covers connecting, sending and waiting.
 */
#include "forms/first_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "forms/application.h"
#include "platform/regular_file.h"

namespace {

const QByteArray kRequest = "raise\n";
const QByteArray kAnswer = "ok\n";
constexpr int kSocketPathMax = 100;  // sun_path holds 108 bytes
constexpr int kIdleMs = 5000;         // a client that says nothing is dropped

QString Hash(const std::string& folder)
{
    // Hashes the raw bytes, so a folder name in any encoding works.
    const QByteArray bytes(folder.data(), static_cast<qsizetype>(folder.size()));
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

// Only a socket of ours is spoken to. Names are full paths: a socket's
// fullServerName is only known once it has connected.
bool OwnedByUs(const std::string& path)
{
    struct stat st;
    // lstat judges a link itself, not its target. A path that cannot be examined, such as one not
    // made yet, passes, so that the caller can go on trying.
    return lstat(path.c_str(), &st) != 0 || st.st_uid == geteuid();
}

}  // namespace

FirstWindowSocket FirstWindowServerName(const std::string& realFolder)
{
    // 9 + 32 = 41 bytes however long the folder's path is, which leaves 59 of kSocketPathMax for
    // the rest.
    const std::string file = "sarakiyo-" + Hash(realFolder).toStdString();
    FirstWindowSocket socket;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        socket.name = PathInFolder(runtime, file);
        socket.folder.state = PrivateFolder::State::Ready;
        socket.folder.path = runtime;
        // A path that is too long falls through to the temporary folder, which overwrites both
        // fields.
        if (socket.name.size() <= kSocketPathMax)
            return socket;
    }
    // The temporary folder is shared: a folder of our own there, so that no
    // one else can take the name first.
    std::string base = TemporaryFolder();
    const std::string own = "sarakiyo-" + std::to_string(geteuid());
    if (PathInFolder(PathInFolder(base, own), file).size() > kSocketPathMax)
        base = "/tmp";
    socket.folder = MakePrivateFolder(PathInFolder(base, own));
    socket.name = socket.folder.state == PrivateFolder::State::Ready ? PathInFolder(socket.folder.path, file) : "";
    return socket;
}

TFirstWindowServer::TFirstWindowServer() : server_(std::make_unique<QLocalServer>()) {}

TFirstWindowServer::~TFirstWindowServer() = default;

bool TFirstWindowServer::Listen(const std::string& name)
{
    const QString qname = QString::fromStdString(name);
    QLocalServer::removeServer(qname);
    // Has to come before listen, which applies it when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(qname))
        return false;
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { Accept(); });
    return true;
}

void TFirstWindowServer::Accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With the socket as context, the timer is dropped if the socket is deleted earlier.
        QTimer::singleShot(kIdleMs, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A request may arrive in pieces; nothing is read until its newline is there.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line == kRequest) {
                if (OnRaise) {
                    if (Application)
                        Application->HandleEvent(OnRaise);
                    else
                        OnRaise();
                }
                socket->write(kAnswer);
                socket->flush();
            }
            // Closes only after the pending answer has been written.
            socket->disconnectFromServer();
        });
    }
}

RaiseAnswer AskFirstWindowToRaise(const std::string& name, int timeoutMs)
{
    const QString qname = QString::fromStdString(name);
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The first window may hold the lock a moment before it listens.
    for (;;) {
        // Checked before every attempt, as the socket may appear between two of them.
        if (!OwnedByUs(name))
            return RaiseAnswer::HeldByOther;
        socket.connectToServer(qname);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return RaiseAnswer::NoWindow;
        // A missing socket fails at once, so the pause keeps the loop from spinning: 1000 ms
        // allows about twenty attempts.
        QThread::msleep(50);
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return RaiseAnswer::NoAnswer;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < 64) {
        // The other side hangs up right after answering, so a failed wait is no failure while
        // bytes are still buffered.
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())) && socket.bytesAvailable() == 0)
            return RaiseAnswer::NoAnswer;
        answer += socket.readAll();
    }
    return answer == kAnswer ? RaiseAnswer::Raised : RaiseAnswer::NoAnswer;
}
