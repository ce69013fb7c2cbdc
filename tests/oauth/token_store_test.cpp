// The token file: one entry per host, port and user, replaced on rotation,
// mode 0600, never read through a link or when others may read it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "oauth/token_store.h"
#include "support/temp_folder.h"

namespace {

using namespace oauth;

class TokenFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture creates neither folder below the temporary one, so the first Store has to
        // make them.
        path_ = dir_ + "/data/sarakiyo/oauth2_tokens";
    }
    std::string Text() const
    {
        std::ifstream in(path_, std::ios::binary);
        // A file that can't be opened gives an empty string here, not a failure.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    testsupport::TempFolder temp_{"sarakiyo_tokens"};
    // Initialised from temp_, so it must stay declared after it.
    const std::string dir_ = temp_.Path();
    std::string path_;
};

TEST_F(TokenFile, StoresFindsAndReplaces)
{
    FileSecretStore store(path_);
    // The mixed-case host is deliberate: line "rt-2" is stored under the lower-case spelling and
    // must still replace this entry, so hosts match without regard to case.
    const SecretKey alice{"Pop.Example.com", 995, "alice@example.com"};
    const SecretKey bob{"pop.example.com", 995, "bob wood"};
    EXPECT_EQ(store.Find(alice).state, SecretLookup::State::Missing);  // no file yet

    std::string why;
    ASSERT_TRUE(store.Store(alice, "label", "rt-1", &why)) << why;
    ASSERT_TRUE(store.Store(bob, "label", "rt b", &why)) << why;
    ASSERT_TRUE(store.Store({"pop.example.com", 995, "alice@example.com"}, "label", "rt-2", &why)) << why;
    EXPECT_EQ(store.Find(alice).secret, "rt-2");
    EXPECT_EQ(store.Find(bob).secret, "rt b");
    // The port is part of the key: the same host and user at 110 don't find the entry for 995.
    EXPECT_EQ(store.Find({"pop.example.com", 110, "alice@example.com"}).state, SecretLookup::State::Missing);

    // One line per key; the rotated token replaced the old one.
    const std::string text = Text();
    EXPECT_EQ(text.find("rt-1"), std::string::npos);
    // Blanks separate the fields, so a blank inside one is written as %20: "bob wood" becomes
    // bob%20wood.
    EXPECT_NE(text.find("pop.example.com 995 bob%20wood rt%20b\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ + "/data/sarakiyo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The -A makes ls count dot files too, so a hidden leftover would also raise the count above
    // one.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "/data/sarakiyo' | wc -l) -eq 1").c_str()), 0);  // no temporary left
}

TEST_F(TokenFile, RefusesLinksAndFilesOthersMayRead)
{
    FileSecretStore store(path_);
    std::string why;
    ASSERT_TRUE(store.Store({"h", 1, "u"}, "l", "t", &why));
    chmod(path_.c_str(), 0644);
    EXPECT_EQ(store.Find({"h", 1, "u"}).state, SecretLookup::State::Failed);
    EXPECT_FALSE(store.Store({"h", 1, "u"}, "l", "t2", &why));
    EXPECT_NE(why.find("chmod 600"), std::string::npos);

    const std::string elsewhere = dir_ + "/elsewhere";
    std::rename(path_.c_str(), elsewhere.c_str());
    // Back to 0600, so that the link is the only reason left for Find to fail.
    chmod(elsewhere.c_str(), 0600);
    ASSERT_EQ(symlink(elsewhere.c_str(), path_.c_str()), 0);
    EXPECT_EQ(store.Find({"h", 1, "u"}).state, SecretLookup::State::Failed);
}

TEST(TokenFilePath, FollowsXdgDataHome)
{
    EXPECT_EQ(TokenFilePath("/x/data", "/home/a"), "/x/data/sarakiyo/oauth2_tokens");
    // A relative data folder is ignored in favour of the home folder; with neither given, the path
    // is empty.
    EXPECT_EQ(TokenFilePath("relative", "/home/a"), "/home/a/.local/share/sarakiyo/oauth2_tokens");
    EXPECT_EQ(TokenFilePath(nullptr, nullptr), "");
}

}  // namespace
