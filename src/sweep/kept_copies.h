#pragma once
// Copies of messages kept before their deletion: one .eml file per message in
// a folder of the user's choice, written under a temporary name, flushed to
// disk and renamed, never over an existing file.
#include <ctime>
#include <string>
#include <string_view>

// A kept message may not grow past this; a larger one is not deleted.
constexpr std::size_t kMaxKeptMessage = std::size_t{256} << 20;

// "20260102-030405_alice_7.eml": local date-time, who (at most 64 bytes of
// Shift_JIS, written as UTF-8; ASCII outside [A-Za-z0-9.@_-] and bytes that
// are no character become '_'), the message number.
std::string KeptCopyName(std::time_t when, const std::string& who, int number);
// True for names KeptCopyName makes, with or without a "-2" style suffix.
bool IsKeptCopyName(std::string_view name);

// Makes folder when missing (owner only: it holds mail); "" when it is a
// folder, else the reason (the system's text, Shift_JIS).
std::string PrepareKeptCopyFolder(const std::string& folder);
// Removes the kept copies in folder whose modification time is more than
// keepDays days before now, and temporary files left by an interrupted
// write. Other files are never touched. Returns how many went.
int RemoveOldCopies(const std::string& folder, int keepDays, std::time_t now);

// One copy being written.
class KeptCopyWriter {
public:
    explicit KeptCopyWriter(std::string folder) : folder_(std::move(folder)) {}
    ~KeptCopyWriter();  // an unfinished temporary file is removed
    KeptCopyWriter(const KeptCopyWriter&) = delete;
    KeptCopyWriter& operator=(const KeptCopyWriter&) = delete;

    // Creates the temporary file; false with Problem() set.
    bool Begin();
    // Appends data; after a failure further data is dropped, so the caller
    // can read the message to its end and keep the session in step.
    void Write(std::string_view data);
    // Total bytes offered to Write.
    std::size_t Size() const { return size_; }
    // Flushes, syncs and renames to name (or name with "-2", "-3" ... when
    // taken); false with Problem() set. FinalPath() is the file made.
    bool Finish(const std::string& name);
    const std::string& Problem() const { return problem_; }
    const std::string& FinalPath() const { return final_; }

private:
    bool Flush();
    void Fail(int error);

    std::string folder_;
    std::string temp_;
    std::string final_;
    std::string buffer_;
    std::string problem_;
    std::size_t size_ = 0;
    int fd_ = -1;
};
