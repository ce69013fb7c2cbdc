#pragma once
// The Memo1 line that tells why a sweep ended early: the stage it reached and
// the reason, in Japanese (Shift_JIS). Server text in it is cleaned and
// bounded; the password (or the access token passed in its place) never
// appears in it.
#include <exception>
#include <string>

#include "mail/exceptions.h"
#include "platform/exception.h"

// A step of the sweep's own before the login (an access token, say) failed;
// Message is the whole reason as the line tells it (Shift_JIS).
class SweepStepFailure : public Exception {
public:
    SweepStepFailure(SessionStage stage, std::string message) : Exception(std::move(message)), Stage(stage) {}
    SessionStage Stage;
};

// stage is where the sweep was, and for Header, Copy and Delete number the
// message; a mail failure that carries its own stage is told at that one.
// failure is the exception the sweep caught.
std::string SweepFailureLine(SessionStage stage, int number, std::exception_ptr failure, const std::string& password);

// The reason alone, as the line gives it.
std::string FailureReasonText(std::exception_ptr failure, const std::string& password);
