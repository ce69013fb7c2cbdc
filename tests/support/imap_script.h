#pragma once
// The server's side of an IMAP sweep's opening, for scripted servers: alice
// logged in, the Trash listed, INBOX selected and its UIDs listed.
#include <cstdint>
#include <string>
#include <vector>

#include "support/scripted_pop3_server.h"

namespace testsupport {

// INBOX holds uids, numbered from 1; the listing goes in one write with its OK.
inline ScriptedPop3Server& ImapOpened(ScriptedPop3Server& server, const std::vector<std::uint32_t>& uids)
{
    server.Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready")
        .Expect("A1 LOGIN \"alice\" \"secret\"")
        .Send("A1 OK [CAPABILITY IMAP4rev1 LIST-EXTENDED SPECIAL-USE UIDPLUS MOVE] Logged in")
        .Expect("A2 LIST \"\" \"*\" RETURN (SPECIAL-USE)")
        .Send("* LIST (\\HasNoChildren \\Trash) \"/\" Trash")
        .Send("A2 OK done")
        .Expect("A3 SELECT \"INBOX\"")
        .Send("* " + std::to_string(uids.size()) + " EXISTS")
        .Send("A3 OK [READ-WRITE] done")
        .Expect("A4 UID FETCH 1:* (UID)");
    std::string listing;
    for (std::size_t i = 0; i < uids.size(); ++i)
        listing += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(uids[i]) + ")\r\n";
    return server.SendRaw(listing + "A4 OK done\r\n");
}

}  // namespace testsupport
