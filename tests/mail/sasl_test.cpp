// The SASL pieces of an OAuth2 login: the client's responses and the
// refusing server's challenge.
#include <gtest/gtest.h>

#include <string>

#include "mail/sasl.h"

namespace {

using namespace oauth;

TEST(Sasl, Base64BothWays)
{
    // Lengths 0 to 4 cover each padding case. The last string passes its length, since its zero
    // byte would otherwise cut it to two bytes.
    for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                 std::string("abcd"), std::string("\x01\xFF\x00\x80", 4)})
        EXPECT_EQ(Base64Decode(Base64(s)), s);
    EXPECT_EQ(Base64("user=a"), "dXNlcj1h");
    // Padding may only close the final group of four: "YQ==YQ==" is two valid groups, refused
    // because the first is padded. "Y===" leaves 6 bits, too few for a byte.
    for (const char* bad : {"abc", "ab=c", "a===", "=abc", "ab*c", "YQ==YQ==", "Y==="})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    EXPECT_EQ(Base64Decode("YQ=="), "a");
    EXPECT_EQ(Base64Decode("YWI="), "ab");
}

TEST(Sasl, InitialResponses)
{
    // The literal is split after \x01 because a hex escape would also swallow the "a" of "auth".
    EXPECT_EQ(Base64Decode(*Xoauth2Response("alice@example.com", "ya29.tok")),
              "user=alice@example.com\x01" "auth=Bearer ya29.tok\x01\x01");
    // Commas delimit the leading "n,a=...," part, so the name's own "," and "=" go out as =2C and
    // =3D: "a,b=c" becomes "a=2Cb=3Dc".
    EXPECT_EQ(Base64Decode(*OauthBearerResponse("a,b=c", "pop.example.com", 995, "tok")),
              "n,a=a=2Cb=3Dc,\x01" "host=pop.example.com\x01" "port=995\x01" "auth=Bearer tok\x01\x01");
    // Nothing that could end a field early goes in.
    EXPECT_FALSE(Xoauth2Response("al\x01ice", "tok"));
    EXPECT_FALSE(Xoauth2Response("alice", "to k"));
    EXPECT_FALSE(Xoauth2Response("alice", "tok\x01"));
    EXPECT_FALSE(Xoauth2Response("alice", ""));
    EXPECT_FALSE(OauthBearerResponse("alice", "h\r\nx", 110, "tok"));
}

TEST(Sasl, ChallengeOfARefusingServer)
{
    const auto c = ReadSaslChallenge(Base64(R"({"status":"invalid_token","schemes":"bearer","scope":"mail"})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, "invalid_token");
    EXPECT_EQ(c->scope, "mail");
    // Not text: dropped; too long: dropped; not JSON or base64: no challenge.
    EXPECT_EQ(ReadSaslChallenge(Base64(R"({"status":"bad\u0007","scope":5})"))->status, "");
    EXPECT_EQ(ReadSaslChallenge(Base64(R"({"status":")" + std::string(300, 'x') + "\"}"))->status, "");
    EXPECT_FALSE(ReadSaslChallenge(Base64("[1]")));
    EXPECT_FALSE(ReadSaslChallenge("not base64"));
    // Leading spaces are legal JSON, so only the size, 4002 bytes or 5336 in base64, can refuse
    // this one.
    EXPECT_FALSE(ReadSaslChallenge(Base64(std::string(4000, ' ') + "{}")));
}

}  // namespace
