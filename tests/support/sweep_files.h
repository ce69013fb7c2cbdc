#pragma once
// The files and scripted replies a sweep test sets up: list files in the
// working folder and the server's answer to TOP n 0.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/scripted_pop3_server.h"

namespace testsupport {

// Readable by the owner alone, as a careful user keeps the account list.
inline void WriteFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    chmod(name.c_str(), 0600);
}

inline std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// pop3_list.txt record for a server on 127.0.0.1.
inline std::string AccountRecordText(const std::string& label, int port, const std::string& user,
                                     const std::string& pass)
{
    return label + "\r\n127.0.0.1\r\n" + std::to_string(port) + "\r\n" + user + "\r\n" + pass + "\r\n";
}

// The reply to TOP n 0: a header block (no Subject line when subject is
// empty) and the dot line.
inline void ScriptHeader(ScriptedPop3Server& s, int n, const std::string& subject, const std::string& from)
{
    s.Expect("TOP " + std::to_string(n) + " 0").Send("+OK").Send("From: " + from);
    if (!subject.empty())
        s.Send("Subject: " + subject);
    s.Send("").Send(".");
}

}  // namespace testsupport
