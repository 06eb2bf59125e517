#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>

#include <pwd.h>
#include <sys/stat.h>

#include "../support/RsaKeyFile.hpp"
#include "DaemonFixture.hpp"
#include "HttpExchange.hpp"

namespace
{
class ProofKeyEndToEnd : public DaemonFixture
{
protected:
    void TearDown() override
    {
        if (_daemon)
        {
            _daemon->signal(SIGTERM);
            EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(20))) << _daemon->stderrText();
        }
    }

    /// Starts the server without TLS; its configuration file lies beside the key file, if any.
    void startServer()
    {
        _port = daemon_test::freePort();
        const std::string config = writeConfig();
        _daemon = start(arguments(config, { "--disable-ssl", "--port=" + std::to_string(_port) }));
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
    }

    std::string discovery() const
    {
        const std::string host = "127.0.0.1:" + std::to_string(_port);
        return routing_e2e::body(
            routing_e2e::exchange(_port, routing_e2e::get("/hosting/discovery", host)));
    }

    std::unique_ptr<daemon_test::Daemon> _daemon;
    int _port = 0;
};
} // namespace

TEST_F(ProofKeyEndToEnd, DiscoveryEndsWithTheProofKey)
{
    const std::string keyPath = dir() / "proof_key";
    ASSERT_TRUE(makeRsaKeyFile(keyPath));
    startServer();

    const std::string xml = discovery();
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(xml);
    Poco::AutoPtr<Poco::XML::NodeList> keys = doc->getElementsByTagName("proof-key");
    ASSERT_EQ(1u, keys->length()) << xml;
    auto* key = static_cast<Poco::XML::Element*>(keys->item(0));
    EXPECT_EQ(doc->documentElement()->lastChild(), key) << xml;

    std::vector<std::string> names;
    Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = key->attributes();
    for (unsigned long i = 0; i < attributes->length(); ++i)
        names.push_back(attributes->item(i)->nodeName());
    EXPECT_EQ((std::vector<std::string>{ "value", "modulus", "exponent", "oldvalue", "oldmodulus",
                                          "oldexponent" }),
              names)
        << xml;
    // The order as the document is written, not only as a parser lists it.
    const std::size_t at = xml.find("<proof-key ");
    ASSERT_NE(std::string::npos, at);
    std::size_t last = at;
    for (const std::string& name : names)
    {
        const std::size_t found = xml.find(' ' + name + "=\"", at);
        EXPECT_LT(last, found) << name;
        last = found;
    }
    EXPECT_EQ("AQAB", key->getAttribute("exponent"));
    EXPECT_EQ(key->getAttribute("value"), key->getAttribute("oldvalue"));
    EXPECT_FALSE(key->getAttribute("modulus").empty());

    // The key stays out of the log.
    const std::string pem = daemon_test::slurp(keyPath);
    EXPECT_EQ(std::string::npos, _daemon->stderrText().find(pem.substr(pem.find('\n') + 1, 40)));
}

TEST_F(ProofKeyEndToEnd, NoKeyFileNoProofKey)
{
    startServer();
    const std::string xml = discovery();
    EXPECT_EQ(std::string::npos, xml.find("proof-key")) << xml;
    EXPECT_NE(std::string::npos,
              _daemon->stderrText().find("No proof-key will be present in discovery."));
}

TEST_F(ProofKeyEndToEnd, GeneratedKeyBesideTheConfigurationIsServedAndNeverOverwritten)
{
    const std::string tool = std::string(TEST_SRC_DIR) + "/../tools/sorvane-generate-proof-key";
    const std::string generate = "'" + tool + "' '--config-file=" + dir() / "sorvane.xml" + "'";
    const std::string keyPath = dir() / "proof_key";

    const CommandResult made = runCommand(generate);
    ASSERT_EQ(0, made.status) << made.output;
    struct stat st;
    ASSERT_EQ(0, ::stat(keyPath.c_str(), &st)) << made.output;
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // Run as root, the key is the server's user's.
    const struct passwd* zorv = ::getpwnam("zorv");
    if (::geteuid() == 0 && zorv)
        EXPECT_EQ(zorv->pw_uid, st.st_uid);
    else
        EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_FALSE(rsaModulusHex(keyPath).empty()) << daemon_test::slurp(keyPath);

    const std::string pem = daemon_test::slurp(keyPath);
    const CommandResult again = runCommand(generate);
    EXPECT_NE(0, again.status) << again.output;
    EXPECT_NE(std::string::npos, again.output.find("not overwriting")) << again.output;
    EXPECT_EQ(pem, daemon_test::slurp(keyPath));
    EXPECT_EQ((std::set<std::string>{ "proof_key" }), dir().entries())
        << "nothing left beside it";

    startServer();
    const std::string xml = discovery();
    EXPECT_NE(std::string::npos, xml.find("<proof-key value=\"")) << xml;
    EXPECT_EQ(std::string::npos, _daemon->stderrText().find("No proof-key will be present"));
}
