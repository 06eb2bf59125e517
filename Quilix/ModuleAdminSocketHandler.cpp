// The module admin WebSocket: its upgrade, login and commands.
#include "ModuleAdminSocketHandler.hpp"

#include <algorithm>
#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>

#include "Auth.hpp"
#include "Base.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "Protocol.hpp"
#include "StringVector.hpp"
#include "ZORVWSD.hpp"

namespace Quilix
{
namespace
{
/// The first blank-separated word of a text, which is all of it that may be logged.
std::string firstWord(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = text.find_first_of(" \n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/// How an outgoing text appears in the log: its word and its size, never its data.
std::string describe(const std::string& text)
{
    return '\'' + firstWord(text) + "' (" + std::to_string(text.size()) + " bytes)";
}
} // namespace

ModuleAdminSocketHandler::ModuleAdminSocketHandler(const std::shared_ptr<Module::Base>& module,
                                                   const std::weak_ptr<StreamSocket>& socket,
                                                   const Poco::Net::HTTPRequest& request)
    : WebSocketHandler(socket, request)
    , mModule(module)
    , mIsAuthenticated(false)
{
}

ModuleAdminSocketHandler::~ModuleAdminSocketHandler() { mModule.reset(); }

void ModuleAdminSocketHandler::handleMessage(const std::vector<char>& data)
{
    const auto lineEnd = std::find(data.begin(), data.end(), '\n');
    const StringVector tokens = Util::tokenize(std::string(data.begin(), lineEnd), ' ');
    const std::string command = tokens.empty() ? std::string() : tokens[0];
    const std::string& name = mModule->getDetail().name;

    LOG_DBG("Module:[" << name << "] Recv: " << command << " tokens " << tokens.size());
    if (tokens.empty())
    {
        LOG_TRC("too few tokens");
        return;
    }

    if (command == "auth")
    {
        handleAuth(tokens);
        return;
    }

    if (!mIsAuthenticated)
    {
        LOG_DBG("Not authenticated - message is '" << command << "' " << tokens.size()
                                                   << " first: '" << command << '\'');
        refuse("NotAuthenticated");
        return;
    }

    if (command == "getModuleInfo")
    {
        sendTextFrame("moduleInfo " + getModuleInfoJson(), false);
        return;
    }

    const std::string answer = mModule->handleAdminMessage(tokens);
    if (!answer.empty())
        sendTextFrame(answer, false);
    else
        LOG_WRN("Admin Module [" << name << "] received an unknown command: '" << command << '\'');
}

void ModuleAdminSocketHandler::handleAuth(const StringVector& tokens)
{
    if (tokens.size() < 2)
    {
        LOG_DBG("Auth command without any token");
        refuse("InvalidAuthToken");
        return;
    }

    LOG_INF("Verifying JWT token of module admin [" << mModule->getDetail().name << ']');

    if (JWTAuth::verifyAdminAuthToken(tokens[1]))
    {
        LOG_TRC("JWT token is valid");
        mIsAuthenticated = true;
        return;
    }

    LOG_DBG("Invalid auth token");
    mIsAuthenticated = false;
    refuse("InvalidAuthToken");
}

void ModuleAdminSocketHandler::refuse(const std::string& reply)
{
    sendTextMessage(reply.data(), reply.size(), false);
    shutdown(StatusCodes::NORMAL_CLOSE, std::string());
}

void ModuleAdminSocketHandler::sendTextFrame(const std::string& text, bool flush)
{
    if (!mIsAuthenticated)
    {
        LOG_WRN("Skip sending message to non-authenticated admin module client: "
                << describe(text));
        return;
    }

    LOG_DBG("Send admin module text frame " << describe(text));
    sendMessage(text.data(), text.size(), WSOpCode::Text, flush);
}

std::string ModuleAdminSocketHandler::getModuleInfoJson() const
{
    const Poco::JSON::Object::Ptr detail = mModule->getAdminDetailJson(std::string());

    // Written in byte-wise name order whatever order the detail object keeps.
    std::vector<std::string> names;
    detail->getNames(names);
    std::sort(names.begin(), names.end());
    Poco::JSON::Object ordered(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const std::string& key : names)
        ordered.set(key, detail->get(key));

    std::ostringstream json;
    ordered.stringify(json, 0);
    return json.str();
}

bool ModuleManager::handleAdminWebsocketRequest(const std::string& moduleName,
                                                const std::weak_ptr<StreamSocket>& socketWeak,
                                                const Poco::Net::HTTPRequest& request)
{
    if (!ZORVWSD::AdminEnabled)
    {
        LOG_ERR("Request for disabled admin console");
        return false;
    }

    const std::shared_ptr<StreamSocket> socket = socketWeak.lock();
    if (!socket)
    {
        LOG_ERR("Invalid socket while reading initial request.");
        return false;
    }

    const std::shared_ptr<Module::Base> module = getModuleByName(moduleName);
    if (!module)
    {
        LOG_ERR("No module named '" << moduleName << '\'');
        return false;
    }

    if (Poco::icompare(request.get("Upgrade", std::string()), "websocket") != 0)
    {
        // Not answered here: the server's own admin socket route sees the request next and
        // refuses it, and a second answer would follow the first on the connection.
        LOG_INF("Module admin request for [" << moduleName << "] without WebSocket upgrade");
        return false;
    }

    auto handler = std::make_shared<ModuleAdminSocketHandler>(module, socket, request);
    socket->setHandler(handler);
    handler->onConnect(socket);
    return true;
}
} // namespace Quilix
