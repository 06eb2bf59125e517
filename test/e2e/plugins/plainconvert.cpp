// A test module that converts its request body as it is: a text file in a private conversion
// directory, a conversion broker without a loaded callback (so the broker saves at once), and
// the target format from the query ("?format=odt").
#include <fstream>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "Base.hpp"
#include "ConvertBroker.hpp"
#include "ModuleManager.hpp"
#include "QuilixHttpHelper.hpp"
#include "StreamSocket.hpp"

namespace
{
// Thread: module agents, several at once; it keeps no state.
class PlainConvert : public Quilix::Module::Base
{
public:
    void handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails&,
                       const std::shared_ptr<StreamSocket>& socket) override
    {
        std::string format = "odt";
        for (const auto& parameter : Poco::URI(request.getURI()).getQueryParameters())
            if (parameter.first == "format")
                format = parameter.second;

        const std::string path = ConversionBroker::makeSourceDirectory() + "/plain.txt";
        const std::vector<char>& in = socket->getInBuffer();
        std::ofstream(path, std::ios::binary).write(in.data(), static_cast<std::streamsize>(in.size()));

        auto broker = Quilix::ModuleManager::instance().createConvertBroker(path, format, "");
        if (!broker || !broker->loadDocument(socket, false))
            Quilix::HttpHelper::sendErrorAndShutdown(
                Poco::Net::HTTPResponse::HTTP_SERVICE_UNAVAILABLE, socket);
    }
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<PlainConvert>();
}
