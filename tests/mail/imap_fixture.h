#pragma once
// An IMAP client pointed at a scripted server (the POP3 one: it plays any
// line protocol, checking each line the client sends), with a read limit
// that bounds any hang of a broken test.
#include <gtest/gtest.h>

#include <string>

#include "mail/imap.h"
#include "session_fixture.h"
#include "support/scripted_pop3_server.h"

inline const std::string kImapGreeting =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN] ready";
// The capabilities a server names in its reply to the login.
inline const std::string kImapLoggedIn =
    "A1 OK [CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE SORT LIST-EXTENDED SPECIAL-USE UIDPLUS MOVE] Logged in";

struct ImapSession {
    testsupport::ScriptedPop3Server server;
    TImapClient imap;
    TIdMessage msg;

    ImapSession() { PointAt(imap, server); }
    // Greeting and an accepted LOGIN; loggedIn is the tagged reply.
    testsupport::ScriptedPop3Server& LogIn(const std::string& loggedIn = kImapLoggedIn)
    {
        return server.Send(kImapGreeting).Expect("A1 LOGIN \"alice\" \"secret\"").Send(loggedIn);
    }
    void Finish() { FinishScript(imap, server); }
};
