// A server without TLS on a free port whose web root holds the development web client
// (test/webclient) and whatever files a test adds, read once when the server starts.
#pragma once

#include <filesystem>
#include <regex>

#include "BuildStamp.hpp"
#include "DaemonFixture.hpp"
#include "HttpExchange.hpp"

namespace webclient_e2e
{
const std::string Hash = std::string(SORVANE_VERSION_HASH).substr(0, 8);
const std::regex HttpDate("[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT");

/// The head of an answer with each date taken out and checked.
inline std::string headWithoutDates(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    const std::string head = answer.substr(0, end == std::string::npos ? answer.size() : end + 4);
    return std::regex_replace(head, HttpDate, "DATE");
}

inline std::string fixtureFile(const std::string& relative)
{
    return daemon_test::slurp(std::string(TEST_SRC_DIR) + "/webclient/" + relative);
}
} // namespace webclient_e2e

class WebClientServer : public DaemonFixture
{
protected:
    /// Copies the development web client and the extra files, then starts the server.
    void startServer(const std::string& extraConfig,
                     const std::vector<std::pair<std::string, std::string>>& extraFiles = {},
                     const std::vector<std::string>& more = {},
                     const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        namespace fs = std::filesystem;
        const fs::path dist = fs::path(dir().path()) / "www/vistrel/dist";
        fs::create_directories(dist);
        fs::copy(fs::path(TEST_SRC_DIR) / "webclient", dist,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const auto& [name, content] : extraFiles)
            dir().write("www/vistrel/dist/" + name, content);

        _port = daemon_test::freePort();
        std::vector<std::string> args { "--disable-ssl", "--port=" + std::to_string(_port) };
        args.insert(args.end(), more.begin(), more.end());
        _daemon = start(
            arguments(writeConfig("<logging><level>trace</level></logging>" + extraConfig), args),
            env);
        ASSERT_TRUE(
            _daemon->waitForStderr("Ready to accept connections on port " + std::to_string(_port)))
            << _daemon->stderrText();
    }

    void TearDown() override
    {
        if (_daemon)
        {
            _daemon->signal(SIGTERM);
            EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(20))) << _daemon->stderrText();
            _daemon.reset();
        }
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }
    std::string ask(const std::string& request) const
    {
        return routing_e2e::exchange(_port, request);
    }
    std::string get(const std::string& uri, const std::string& extra = std::string(),
                    const std::string& method = "GET") const
    {
        return routing_e2e::get(uri, host(), extra, method);
    }
    /// A POSTed form.
    std::string post(const std::string& uri, const std::string& form,
                     const std::string& extra = std::string()) const
    {
        return routing_e2e::get(
                   uri, host(),
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                       + std::to_string(form.size()) + "\r\n" + extra,
                   "POST")
               + form;
    }
    std::string log() const { return _daemon->stderrText(); }

    /// The token of the admin login's "jwt" cookie, for the user "admin" with the password.
    std::string adminToken(const std::string& password) const
    {
        const std::string answer = ask(get("/vistrel/" + webclient_e2e::Hash + "/admin-bundle.js",
                                           routing_e2e::basic("admin", password)));
        const std::string cookie = routing_e2e::header(answer, "Set-Cookie");
        EXPECT_EQ(0u, cookie.find("jwt=")) << answer;
        return cookie.substr(4, cookie.find(';') - 4);
    }
    /// Waits (bounded) until the server's log holds the text: a line may land after an answer.
    bool waitForLog(const std::string& text) const { return _daemon->waitForStderr(text); }

    int _port = 0;
    std::unique_ptr<daemon_test::Daemon> _daemon;
};
