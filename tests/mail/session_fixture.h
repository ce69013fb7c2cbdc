#pragma once
// A POP3 client pointed at a scripted server, with a read limit that bounds
// any hang of a broken test.
#include <gtest/gtest.h>

#include "mail/pop3.h"
#include "support/scripted_pop3_server.h"

// A client of any protocol pointed at the scripted server as alice.
template <typename Client>
void PointAt(Client& client, const testsupport::ScriptedPop3Server& server)
{
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.Username = "alice";
    client.Password = "secret";
    client.ReadTimeout = 5000;
}

// Closes the client, waits for the server and checks that every scripted
// step held.
inline void FinishScript(TIdTCPClient& client, testsupport::ScriptedPop3Server& server)
{
    client.Disconnect();
    const bool ok = server.Finish();
    for (const std::string& f : server.Failures())
        ADD_FAILURE() << "server: " << f;
    EXPECT_TRUE(ok);
}

struct Pop3Session {
    testsupport::ScriptedPop3Server server;
    TIdPOP3 pop;
    TIdMessage msg;

    Pop3Session()
    {
        PointAt(pop, server);
        pop.MaxLineAction = maException;
    }
    void Finish() { FinishScript(pop, server); }
};

// The exception of type E that fn raises (fails the test when there is none).
template <typename E, typename Fn>
E Raised(Fn&& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}
