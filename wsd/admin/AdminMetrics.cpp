#include "Admin.hpp"

#include <chrono>
#include <sstream>

#include <Poco/Net/HTTPResponse.h>

#include "Log.hpp"
#include "MetricsReply.hpp"
#include "MetricsText.hpp"
#include "StreamSocket.hpp"

void Admin::sendMetricsAsync(const std::shared_ptr<StreamSocket>& socket,
                             const std::shared_ptr<Poco::Net::HTTPResponse>& response)
{
    addCallback([this, socket, response]() { sendMetrics(socket, response); });
}

void Admin::sendMetrics(const std::shared_ptr<StreamSocket>& socket,
                        const std::shared_ptr<Poco::Net::HTTPResponse>& response)
{
    assertCorrectThread();
    std::ostringstream text;
    getMetrics(text);
    auto reply = std::make_shared<MetricsReply>(MetricsText::answer(*response, text.str()),
                                                std::chrono::steady_clock::now());
    // One write may take only part of it (TLS above all): this poll writes the rest, then
    // closes.
    socket->setHandler(reply);
    reply->onConnect(socket);
    insertNewSocket(socket);
    LOG_DBG('#' << socket->getFD() << ": Metrics answer queued.");
}

void Admin::getMetrics(std::ostream& os)
{
    MemoryFigures figures;
    figures.systemMemoryKb = systemMemoryKb();
    figures.availableMemoryKb = availableMemoryKb();
    figures.usedMemoryKb = getTotalMemoryUsage();
    MetricsText::writeGlobal(os, figures);
    _model.getMetrics(os);
}
