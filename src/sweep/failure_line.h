#pragma once
// The Memo1 line that tells why a sweep ended early: the stage it reached and
// the reason, in Japanese (Shift_JIS). Server text in it is cleaned and
// bounded; the password never appears in it.
#include <exception>
#include <string>

// The message of the failure raised when a server sent more than the reply
// to the command in hand.
inline constexpr const char* kExtraReplyMessage = "The server sent more than its reply.";

enum class SweepStage { Connection, Tls, Login, Count, Header, Copy, Delete, Closing };

// stage and, for Header, Copy and Delete, the message number; failure is the exception the
// sweep caught.
// The reason alone, as the line gives it.
std::string FailureReasonText(std::exception_ptr failure, const std::string& password);

std::string SweepFailureLine(SweepStage stage, int number, std::exception_ptr failure, const std::string& password);
