#pragma once
// A folder of the user's own under a shared one (the temporary folder):
// made with mode 0700 when missing, and used only when it is a real folder
// (no symbolic link) owned by the user with no rights for anyone else.
// Anyone may make such a name first in /tmp; such a folder is refused, not
// repaired.
#include <string>

struct PrivateFolder {
    enum class State { Ready, OwnedByOther, OpenToOthers, NotAFolder, Failed };
    State state = State::Failed;
    std::string path;
    int error = 0;  // Failed: errno
};

PrivateFolder MakePrivateFolder(const std::string& path);

// $TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryFolder();
