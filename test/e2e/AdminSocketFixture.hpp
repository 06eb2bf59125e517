// An admin console on a server without TLS: the admin login's token, upgrades to the admin
// socket, authenticated connections and their answers, and what the forkit received.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "../support/Frames.hpp"
#include "../support/LoopbackServer.hpp"
#include "../support/RefusalFrames.hpp"
#include "DocumentClient.hpp"
#include "WebClientFixture.hpp"

namespace admin_e2e
{
using routing_e2e::basic;
using routing_e2e::header;

constexpr unsigned Text = 1;
constexpr unsigned Close = 8;

const std::string Script = "/vistrel/" + webclient_e2e::Hash + "/admin-bundle.js";
const std::string Password = "pw-admin-9Kq4";
const std::string AdminConsole = "<admin_console><enable>true</enable><enable_pam>false"
                                 "</enable_pam><username>admin</username><password>"
                                 + Password + "</password></admin_console>";
const std::string Upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n";
/// A read of the socket that waits longer fails instead of hanging the test.
inline void limitReads(int fd)
{
    const struct timeval limit = { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

class AdminSocket : public WebClientServer
{
protected:
    void startWith(const std::string& adminConsole = AdminConsole,
                   const std::string& more = std::string(),
                   const std::vector<std::string>& args = {})
    {
        std::filesystem::create_directories(kitDir());
        startServer("<ssl><termination>false</termination></ssl>"
                    "<storage><filesystem allow=\"true\"/></storage>"
                        + adminConsole + more,
                    { { "admin-bundle.js", "admin" } }, args,
                    { { "SORVANE_DEVKIT_RECEIVED_DIR", kitDir() } });
    }

    std::string kitDir() const { return dir().path() + "/kits"; }

    /// The frames the forkit received, one line each.
    std::vector<std::string> forkitFrames() const
    {
        std::vector<std::string> frames;
        for (const auto& entry : std::filesystem::directory_iterator(kitDir()))
            if (entry.path().filename().string().rfind("forkit-", 0) == 0)
            {
                std::ifstream in(entry.path());
                for (std::string line; std::getline(in, line);)
                    frames.push_back(line);
            }
        return frames;
    }

    /// The forkit's live children.
    std::set<int> kits() const
    {
        std::set<int> pids;
        for (const daemon_test::ProcInfo& child : daemon_test::liveChildren(_daemon->pid()))
            if (child.comm == "forkit")
                for (const daemon_test::ProcInfo& kit : daemon_test::liveChildren(child.pid))
                    pids.insert(kit.pid);
        return pids;
    }


    /// An upgrade request for the path; the answer's head is in head.
    std::unique_ptr<RawClient> open(const std::string& path, std::string& head) const
    {
        auto raw = std::make_unique<RawClient>(_port);
        raw->send(get(path, Upgrade));
        head = raw->receiveUntil("\r\n\r\n");
        return raw;
    }

    std::unique_ptr<RawClient> open() const
    {
        std::string head;
        auto raw = open("/zorv/adminws", head);
        EXPECT_EQ(0u, head.find("HTTP/1.1 101 Switching Protocols\r\n")) << head << log();
        return raw;
    }

    /// An authenticated connection.
    std::unique_ptr<RawClient> authenticated()
    {
        auto raw = open();
        raw->send(Frames::make(Text, "auth jwt=" + adminToken(Password)));
        return raw;
    }

    /// An authenticated connection whose missing answers fail the test instead of hanging it.
    std::unique_ptr<RawClient> connect()
    {
        auto raw = authenticated();
        limitReads(raw->fd());
        return raw;
    }

    static std::string ask(RawClient& raw, const std::string& command)
    {
        raw.send(Frames::make(Text, command));
        return next(raw);
    }

    static std::string next(RawClient& raw)
    {
        const Frames::Frame frame = Frames::nextNotPing(raw);
        EXPECT_EQ(Text, frame.opcode) << frame.payload;
        return frame.payload;
    }

    using WebClientServer::ask;
};
} // namespace admin_e2e
