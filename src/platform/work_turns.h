#pragma once
// Long work on outside bytes (parsing a large hostile header) gives its owner
// turns through the WorkTurns it was passed, so that a window keeps answering
// and a close or a signal can end the work: what Turn throws ends it. The
// parsers know only this; the owner decides what a turn does.
#include <cstddef>

class WorkTurns {
public:
    // Some milliseconds of the slowest parser's work (about 15 ns a byte).
    static constexpr std::size_t kBreatheBytes = 256 * 1024;

    virtual ~WorkTurns() = default;

    // Counts the bytes worked through and gives a turn after every
    // kBreatheBytes. May throw what Turn throws.
    void Breathe(std::size_t bytes)
    {
        worked_ += bytes;
        if (worked_ >= kBreatheBytes) {
            worked_ = 0;
            Turn();
        }
    }

protected:
    virtual void Turn() = 0;

private:
    std::size_t worked_ = 0;
};

// For work whose caller may pass no turns (null): then it gives none.
inline void Breathe(WorkTurns* turns, std::size_t bytes)
{
    if (turns != nullptr)
        turns->Breathe(bytes);
}
