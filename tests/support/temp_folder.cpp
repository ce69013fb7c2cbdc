/*
 * Makes a uniquely named directory and deletes its tree on destruction, even where a test removed
 * permissions.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace testsupport {

TempFolder::TempFolder(const std::string& stem)
{
    // mkdtemp replaces the six X's in place, so it needs a writable string.
    std::string path = ::testing::TempDir() + stem + "_XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
        throw std::runtime_error("cannot make a folder from " + path);
    path_ = path;
}

TempFolder::~TempFolder()
{
    // Tests take rights away inside; give them back so that all can go.
    std::error_code ignored;
    // A directory gets its rights back before increment() descends into it. Symlinks are left out
    // because permissions() would follow them and change the target.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
