#include "AdminSocketHandler.hpp"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include "Admin.hpp"
#include "AdminCommands.hpp"
#include "AdminIntake.hpp"
#include "Auth.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "StartupSettings.hpp"
#include "Unit.hpp"
#include "UploadCommands.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// An empty answer with the status; the connection closes after it.
void answerAndClose(StreamSocket& socket, const char* statusLine)
{
    const std::string answer = std::string("HTTP/1.1 ") + statusLine
                               + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    socket.send(answer.data(), answer.size());
    socket.shutdown();
}
} // namespace

bool AdminSocketHandler::handleInitialRequest(const std::weak_ptr<StreamSocket>& socketWeak,
                                              const Poco::Net::HTTPRequest& request)
{
    const std::shared_ptr<StreamSocket> socket = socketWeak.lock();
    if (!ZORVWSD::AdminEnabled)
    {
        LOG_ERR("Request for disabled admin console");
        // Answered, or the client would wait for the connection's idle timeout.
        if (socket)
            answerAndClose(*socket, "403 Forbidden");
        return false;
    }

    if (!socket)
    {
        LOG_ERR("Invalid socket while reading initial request.");
        return false;
    }

    if (Poco::icompare(request.get("Upgrade", std::string()), "websocket") == 0)
    {
        Admin& admin = Admin::instance();
        auto handler = std::make_shared<AdminSocketHandler>(admin, socket, request);
        socket->setHandler(handler);
        handler->onConnect(socket);
        subscribeAsync(handler);
        return true;
    }

    LOG_INF("Admin::handleInitialRequest bad request");
    answerAndClose(*socket, "400 Bad Request");
    return false;
}

AdminSocketHandler::AdminSocketHandler(Admin& admin, const std::weak_ptr<StreamSocket>& socket,
                                       const Poco::Net::HTTPRequest& request)
    : WebSocketHandler(socket, request)
    , _admin(admin)
    , _authenticated(false)
    , _monitoringOnly(false)
    , _connectionId(static_cast<int>(ZORVWSD::NextConnectionId++))
{
}

AdminSocketHandler::AdminSocketHandler(Admin& admin)
    : WebSocketHandler(/* isClient= */ true, /* isMasking= */ true)
    , _admin(admin)
    , _authenticated(true)
    , _monitoringOnly(false)
    , _connectionId(static_cast<int>(ZORVWSD::NextConnectionId++))
{
}

AdminSocketHandler::~AdminSocketHandler() = default;

void AdminSocketHandler::subscribeAsync(const std::shared_ptr<AdminSocketHandler>& handler)
{
    Admin& admin = Admin::instance();
    admin.addCallback(
        [handler, &admin]()
        {
            admin.getModel().subscribe(handler->getConnectionId(),
                                       std::weak_ptr<WebSocketHandler>(handler));
        });
}

void AdminSocketHandler::handleMessage(const std::vector<char>& data)
{
    // Upload data is no command line and is never logged as one.
    if (_fileReceiver.isReceiving())
    {
        UploadCommands::receive(*this, data);
        return;
    }

    const std::string line = AdminIntake::commandLine(data);
    const StringVector tokens = AdminIntake::tokens(line);
    LOG_TRC("Recv: " << AdminIntake::loggable(line) << " tokens " << tokens.size());

    if (tokens.empty())
    {
        LOG_TRC("too few tokens");
        return;
    }

    if (tokens.equals(0, "auth"))
    {
        handleAuth(tokens);
        return;
    }

    if (!_authenticated)
    {
        LOG_DBG("Not authenticated - message is '" << AdminIntake::loggable(line) << "' "
                                                   << tokens.size() << " first: '"
                                                   << tokens[0] << '\'');
        refuse("NotAuthenticated");
        return;
    }

    AdminCommands::run(*this, tokens, line);
}

void AdminSocketHandler::handleAuth(const StringVector& tokens)
{
    if (tokens.size() < 2)
    {
        LOG_DBG("Auth command without any token");
        refuse("InvalidAuthToken");
        return;
    }

    LOG_INF("Verifying JWT token of admin connection " << _connectionId);

    if (JWTAuth::verifyAdminAuthToken(tokens[1]))
    {
        LOG_TRC("JWT token is valid");
        _authenticated = true;
        return;
    }

    LOG_DBG("Invalid auth token");
    _authenticated = false;
    refuse("InvalidAuthToken");
}

void AdminSocketHandler::refuse(const std::string& reply)
{
    sendTextMessage(reply.data(), reply.size(), false);
    shutdown(StatusCodes::NORMAL_CLOSE, std::string());
}

uint64_t AdminSocketHandler::uploadSizeLimit()
{
    return StartupSettings::readUploadSizeLimit(Poco::Util::Application::instance().config());
}

void AdminSocketHandler::sendTextFrame(const std::string& text, bool flush)
{
    if (UnitWSD* unit = UnitWSD::get())
        unit->onAdminQueryMessage(text);

    if (!_authenticated)
    {
        LOG_TRC("Skip sending message to non-authenticated client: '"
                << AdminIntake::loggable(text) << '\'');
        return;
    }

    LOG_TRC("send admin text frame '" << AdminIntake::loggable(text) << '\'');
    sendMessage(text.data(), text.size(), WSOpCode::Text, flush);
}
