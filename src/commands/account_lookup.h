#pragma once
// Where --authorize and --store-password look for an account: a folder's
// pop3_list.txt, read with that folder's [lists] encoding, and the per-user
// folder as the other place it may be. The lines that name them.
#include <functional>
#include <string>

#include "sweep/list_files.h"

// A folder as lines name it: its real path, or as given when it has none.
std::string ShownFolder(const std::string& folder);

// What a look in one list file found.
struct ListLookup {
    std::string path;  // the list file, in ShownFolder's form
    int error = 0;     // errno of an open that failed; 0 when the file was read
    bool found = false;
};

using AccountMatch = std::function<bool(const AccountRecord&)>;

// Looks through folder's pop3_list.txt ("" : the current folder's) read in
// encoding; loads it into AccountTable and AccountCount as a run does.
ListLookup LookForAccount(const std::string& folder, ListEncodingChoice encoding, const AccountMatch& matches);

// The [lists] encoding of folder's sarakiyo.toml. A file not understood
// gives the bytes as they are, which still name an account typed either way.
ListEncodingChoice FolderListEncoding(const std::string& folder);

// The per-user folder ($XDG_DATA_HOME/sarakiyo) when it is there and is
// another folder than `folder` ("" : the current one); else empty.
std::string OtherUserFolder(const std::string& folder);

// Why a list file could not be opened, for a terminal line (UTF-8).
std::string OpenProblem(int error, bool japanese);

// s as one word of a command to paste: as it is when the shell takes it so,
// else quoted.
std::string ShellWord(const std::string& s);
