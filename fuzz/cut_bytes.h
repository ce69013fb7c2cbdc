#pragma once
// A source of the input's bytes for the readers that take bytes, each read
// ending at the next cut of the sizes given (used in turn); past the end the
// peer is gone. Reading must not depend on where the reads end.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mail/exceptions.h"
#include "mail/line_source.h"

namespace fuzzsupport {

class CutBytes : public TIdLineSource {
public:
    CutBytes(std::string bytes, std::vector<std::size_t> pieces) : bytes_(std::move(bytes)), pieces_(std::move(pieces)) {}
    std::string ReadLn() override { std::abort(); }
    std::string_view PeekBytes() override
    {
        if (pos_ == bytes_.size())
            throw EIdConnClosedGracefully();
        while (end_ <= pos_)
            end_ += pieces_[next_++ % pieces_.size()];
        peeked_ = std::min(end_, bytes_.size()) - pos_;
        return std::string_view(bytes_).substr(pos_, peeked_);
    }
    void SkipBytes(std::size_t count) override
    {
        FUZZ_CHECK(count <= peeked_);
        pos_ += count;
        peeked_ = 0;
    }
    std::size_t Read() const { return pos_; }

private:
    std::string bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t pos_ = 0, end_ = 0, next_ = 0, peeked_ = 0;
};

}  // namespace fuzzsupport
