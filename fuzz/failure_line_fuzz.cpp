// The Memo1 failure line quotes what a server sent (a -ERR text, a
// certificate subject): any bytes give one bounded line without control
// bytes, and the password never shows in it.
#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "sweep/failure_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::Input in(data, size);
    const int kind = in.Byte() % 3;
    const std::string password = "pw" + std::string(1 + in.Byte() % 3, static_cast<char>('!' + in.Byte() % 90));
    const std::string text = in.Rest();
    std::exception_ptr failure;
    if (kind == 0) {
        failure = std::make_exception_ptr(EIdProtocolReplyError(2, text));
    } else if (kind == 1) {
        EIdTlsError e(EIdTlsError::Certificate, "TLS certificate check failed");
        e.Check = EIdTlsError::Issuer;
        e.Subject = text;
        e.Fingerprint = "sha256:00";
        failure = std::make_exception_ptr(e);
    } else {
        failure = std::make_exception_ptr(EIdException(text));
    }
    const std::string line = SweepFailureLine(SessionStage::Login, 1, failure, password);
    FUZZ_CHECK(line.size() < 1024);
    for (char c : line)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    FUZZ_CHECK(line.find(password) == std::string::npos);
    return 0;
}
