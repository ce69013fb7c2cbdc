#pragma once
// Report lines built the way a reader of the panes and the log sees them, so
// that sweep tests state their expectations without calling the code under test.
#include <cstdio>
#include <string>

#include "platform/sjis.h"

// The report line of a subject match, as Memo2, Memo3 and the log show it.
inline std::string SubjectLine(int n, const std::string& server, const std::string& subject,
                               const std::string& pattern = "virus", const std::string& from = "a@b.example")
{
    char no[16];
    std::snprintf(no, sizeof no, "No.%3d", n);
    return no + Sjis(" Subjectがマッチしました ") + server + " from:" + from + Sjis(" Subject:【") + subject +
           Sjis("】") + "[match string='" + pattern + "']";
}

// A message as Memo1 lists it.
inline std::string Listed(const std::string& subject, const std::string& from = "a@b.example")
{
    return from + Sjis("【") + subject + Sjis("】");
}
