/*
 * Starts a conversion by making its session and letting the disposition move the request's socket
 * to the broker. The move reaches the broker through a weak pointer, so it does nothing once the
 * broker is gone. When the kit reports the document loaded, the save in the target format follows
 * at once. A shared counter covers brokers made with an upload path until they are disposed of or
 * destroyed.
 */
#include "ConvertToBroker.hpp"

#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"

std::atomic<std::size_t> ConvertToBroker::InstanceCount{ 0 };

ConvertToBroker::ConvertToBroker(const std::string& uploadPath, const Poco::URI& uriPublic,
                                 const std::string& docKey, const std::string& format,
                                 const std::string& filterOptions)
    : ConversionBroker(uploadPath, uriPublic, docKey, format, filterOptions)
    , _counted(!uploadPath.empty())
{
    if (_counted)
        ++InstanceCount;
}

ConvertToBroker::~ConvertToBroker()
{
    leaveCount();
}

void ConvertToBroker::leaveCount()
{
    // The exchange lets only the first caller lower the count, since dispose and the destructor
    // both come here.
    if (_counted.exchange(false))
        --InstanceCount;
}

void ConvertToBroker::dispose()
{
    ConversionBroker::dispose();
    leaveCount();
}

bool ConvertToBroker::startConversion(SocketDisposition& disposition, const std::string& id)
{
    if (!makeSession(id, true, "convert-to"))
        return false;

    std::weak_ptr<DocumentBroker> weakSelf = shared_from_this();
    disposition.setMove(
        [weakSelf](const std::shared_ptr<Socket>& moving)
        {
            if (std::shared_ptr<DocumentBroker> broker = weakSelf.lock())
                static_cast<ConvertToBroker&>(*broker).handOver(
                    std::static_pointer_cast<StreamSocket>(moving));
        });
    return true;
}

void ConvertToBroker::setLoaded()
{
    DocumentBroker::setLoaded();
    saveAsDocument();
}
