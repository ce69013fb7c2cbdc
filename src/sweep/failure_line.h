#pragma once
// The Memo1 line that tells why a sweep ended early: the stage it reached and
// the reason, in Japanese (Shift_JIS). Server text in it is cleaned and
// bounded; the password (or the access token passed in its place) never
// appears in it.
#include <exception>
#include <string>

#include "mail/exceptions.h"
#include "platform/exception.h"

// Ends an account before any connection is opened: the login's password or
// access token could not be had. reason (Shift_JIS) says why and never holds
// a secret; what an outside service said in it comes cleaned for a pane line.
struct PreLoginFailure : std::exception {
    std::string reason;
    const char* what() const noexcept override { return "no password for the login"; }
};

// stage is where the sweep was, and for Header, Copy and Delete number the
// message; a mail failure that carries its own stage is told at that one.
// failure is the exception the sweep caught.
// imap: the steps are named by their IMAP commands.
std::string SweepFailureLine(SessionStage stage, int number, std::exception_ptr failure, const std::string& password,
                             bool imap = false);

// Text from outside (a server's reply, a system or service message;
// Shift_JIS) for a pane line: blanks and control codes folded into single
// spaces, cut on a whole character with "...", and never the password,
// should it be echoed.
std::string CleanOutsideText(std::string text, const std::string& password = {});

// A short stable word for where the sweep ended, for programs that read
// --json: "before_login", or the stage the failure was told at
// ("connection", "tls", "login", "count", "header", "copy", "delete",
// "closing").
std::string SweepFailureCode(SessionStage stage, std::exception_ptr failure);

// The reason alone, as the line gives it.
std::string FailureReasonText(std::exception_ptr failure, const std::string& password);
