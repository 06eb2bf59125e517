// A module's conversion: a conversion broker that lets the module act on the loaded document
// (its own commands to the kit) before the save in the target format, whose file goes straight
// back on the module's request connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ConversionBroker.hpp"

class StreamSocket;

namespace Quilix
{
// Thread: made on a module agent thread under the manager's registry lock; loadDocument on
// that thread; everything after it on the broker thread (the loaded callback included), and
// dispose on the manager's thread once the broker thread has ended.
class ConvertBroker final : public ConversionBroker
{
public:
    ConvertBroker(const std::string& uri, const Poco::URI& uriPublic, const std::string& docKey,
                  const std::string& format, const std::string& options);
    ~ConvertBroker() override;

    /// Before loadDocument: run once on the broker thread when the kit has loaded the
    /// document; it may send messages to the kit and must end with saveAsDocument.
    void setLoadedCallback(std::function<void()> callback);

    /// The module's thread, which holds the request connection: the broker thread takes the
    /// connection over (the module must not touch it afterwards) and loads the source; false
    /// when no session could be made, and the connection is then still the caller's.
    bool loadDocument(const std::shared_ptr<StreamSocket>& socket, bool isReadOnly);

    /// Broker thread: the module's callback once, or the save at once without one.
    void setLoaded() override;

protected:
    /// The manager's clean-up is asked for as the thread ends.
    void pollThread() override;

private:
    std::function<void()> mLoadedCallback;
    bool mLoadedCallbackDone;
};
} // namespace Quilix
