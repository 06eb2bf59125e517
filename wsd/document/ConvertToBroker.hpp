// The document broker of one conversion over HTTP: loads the upload in a batch kit, asks the
// kit to save it in the target format, and answers on the request's connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ConversionBroker.hpp"

class SocketDisposition;

// Thread: made and started on the dispatcher's thread under DocBrokersMutex; afterwards the
// broker thread's, except dispose (housekeeping, under DocBrokersMutex) and the atomic count.
class ConvertToBroker final : public ConversionBroker
{
public:
    ConvertToBroker(const std::string& uploadPath, const Poco::URI& uriPublic,
                    const std::string& docKey, const std::string& format,
                    const std::string& filterOptions);
    ~ConvertToBroker() override;

    /// Dispatcher thread, after the broker is registered: makes the conversion session and
    /// sets the disposition to move the socket to the broker; false when no session was made.
    bool startConversion(SocketDisposition& disposition, const std::string& id);

    /// Broker thread: the kit loaded the upload; asks it to save in the target format.
    void setLoaded() override;
    /// Housekeeping: the upload and its directory go, and the broker leaves the count.
    void dispose() override;

    /// Conversion brokers of the registry that exist and were not disposed of.
    static std::size_t getInstanceCount() { return InstanceCount; }

private:
    void leaveCount();

    static std::atomic<std::size_t> InstanceCount;

    std::atomic<bool> _counted;
};
