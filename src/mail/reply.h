#pragma once
// One server reply: status token, numeric code and the reply lines.
#include <string>
#include <vector>

class TIdRFCReply {
public:
    int NumericCode() const { return numericCode_; }
    // A positive code also sets TextCode to its decimal text.
    void SetNumericCode(int code);
    const std::string& TextCode() const { return textCode_; }
    // A non-empty token also sets NumericCode to its decimal value (0 when it is no number).
    void SetTextCode(const std::string& code);
    // The reply lines, each without its first four bytes.
    std::vector<std::string> Text;
    // NumericCode 0, Text and TextCode empty.
    void Clear();

private:
    int numericCode_ = 0;
    std::string textCode_;
};
