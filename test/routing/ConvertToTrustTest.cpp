// Who may ask for conversions: only the peer address admits, forwarded addresses only narrow.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ConvertToTrust.hpp"

namespace
{
const std::set<std::string> TrustedAddresses = { "127.0.0.1", "192.168.1.7", "::1",
                                                 "wopi.example" };

bool trusted(const std::string& address) { return TrustedAddresses.count(address) > 0; }
} // namespace

TEST(ConvertToTrustTest, OnlyThePeerAdmitsAndForwardedAddressesNarrow)
{
    struct Case
    {
        const char* name;
        const char* peer;
        /// The X-Forwarded-For value; null when the header is absent.
        const char* forwarded;
        bool allowed;
        const char* refused;
    };
    const std::string many = [] {
        std::string list;
        for (int i = 0; i <= static_cast<int>(ConvertToTrust::MaxForwarded); ++i)
            list += (i ? "," : "") + std::string("127.0.0.1");
        return list;
    }();
    const std::string enough = many.substr(many.find(',') + 1);
    const Case cases[] = {
        { "trusted peer", "127.0.0.1", nullptr, true, "" },
        { "trusted IPv6 peer", "::1", nullptr, true, "" },
        { "untrusted peer", "203.0.113.9", nullptr, false, "203.0.113.9" },
        // A name on the WOPI list admits nothing unless the peer address itself is listed:
        // the peer is an address, never a name to look up.
        { "untrusted peer, trusted forwarded", "203.0.113.9", "127.0.0.1", false,
          "203.0.113.9" },
        { "empty forwarded header", "127.0.0.1", "", true, "" },
        { "trusted chain", "127.0.0.1", "192.168.1.7, 127.0.0.1", true, "" },
        { "blanks stripped, empty items skipped", "127.0.0.1", " 192.168.1.7 ,, ::1", true, "" },
        { "untrusted forwarded", "127.0.0.1", "127.0.0.1, 198.51.100.1", false,
          "198.51.100.1" },
        // Names are never resolved, even when they are on a list.
        { "forwarded name", "127.0.0.1", "wopi.example", false, "wopi.example" },
        { "unresolvable forwarded name", "127.0.0.1", "not-a-host.invalid", false,
          "not-a-host.invalid" },
        { "blank item is the empty address", "127.0.0.1", "127.0.0.1,  ", false, "" },
        { "nothing after a newline", "127.0.0.1", "127.0.0.1\n203.0.113.9", true, "" },
        { "as many as allowed", "127.0.0.1", enough.c_str(), true, "" },
        { "too many forwarded", "127.0.0.1", many.c_str(), false, "(17 forwarded addresses)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string forwarded = c.forwarded ? c.forwarded : "";
        const ConvertToTrust::Verdict verdict =
            ConvertToTrust::judge(c.peer, c.forwarded ? &forwarded : nullptr, trusted);
        EXPECT_EQ(c.allowed, verdict.allowed);
        EXPECT_EQ(c.refused, verdict.refused);
    }
}

TEST(ConvertToTrustTest, LiteralAddresses)
{
    const std::pair<const char*, bool> cases[] = {
        { "127.0.0.1", true },   { "::ffff:127.0.0.1", true }, { "2001:db8::1", true },
        { "", false },           { "localhost", false },       { "127.0.0.1 ", false },
        { "127.0.0.1:80", false }, { "1.2.3", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ConvertToTrust::isLiteralAddress(c.first)) << c.first;
}
