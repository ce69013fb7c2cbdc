#pragma once
// A test's own folder: made fresh (0700) under the test temporary folder,
// removed with everything in it when the object goes.
#include <string>

namespace testsupport {

class TempFolder {
public:
    // stem names the folder ("sarakiyo_check" -> .../sarakiyo_check_AbC123);
    // throws when no folder can be made.
    explicit TempFolder(const std::string& stem = "sarakiyo");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // Path of name inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
