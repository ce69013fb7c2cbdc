#pragma once
// The first window on a working folder listens on a local socket named after
// the folder; a second start on the same folder asks it to come to the front
// instead of opening a window of its own. The folder lock decides which start
// is the first; the socket only carries the request.
#include <functional>
#include <memory>
#include <string>

#include "platform/private_folder.h"

class QLocalServer;

// The socket for a folder (its real path), private to the user: a path under
// $XDG_RUNTIME_DIR when that is set, else in the user's own 0700 folder
// sarakiyo-UID in the temporary folder. The folder's path is hashed, never
// shown. name is empty when that folder was refused (see folder).
struct FirstWindowSocket {
    std::string name;
    PrivateFolder folder;  // Ready when $XDG_RUNTIME_DIR serves
};
FirstWindowSocket FirstWindowServerName(const std::string& realFolder);

class TFirstWindowServer {
public:
    TFirstWindowServer();
    ~TFirstWindowServer();
    TFirstWindowServer(const TFirstWindowServer&) = delete;
    TFirstWindowServer& operator=(const TFirstWindowServer&) = delete;

    // Listens on name. A socket left there by a window that died is removed
    // first: the caller holds the folder lock, so no live window owns it.
    // False when it cannot listen.
    bool Listen(const std::string& name);
    // Fired in the message loop for each request; the answer goes back after it.
    std::function<void()> OnRaise;

private:
    void Accept();
    std::unique_ptr<QLocalServer> server_;
};

enum class RaiseAnswer {
    Raised,    // the window there answered
    NoWindow,  // nothing listened on the name within the time
    NoAnswer,  // something listened but did not answer
    HeldByOther,  // the name is another user's socket: not spoken to
};
// Asks the window listening on name to come to the front and waits at most
// timeoutMs for its answer. Needs the Qt application object to exist.
RaiseAnswer AskFirstWindowToRaise(const std::string& name, int timeoutMs);
