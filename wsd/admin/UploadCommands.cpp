#include "UploadCommands.hpp"

#include <cstdlib>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "AdminSocketHandler.hpp"
#include "Log.hpp"
#include "PackageUpgrade.hpp"
#include "ReceiveFile.hpp"

namespace
{
void uploadFile(AdminSocketHandler& handler, const StringVector& tokens)
{
    std::string name;
    try
    {
        Poco::URI::decode(tokens[1], name);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Upload refused: the file name is no URI-encoded text: " << exc.displayText());
        name.clear();
    }
    const bool ready = handler.getFileReceiver().begin(name, UploadCommands::parseSize(tokens[2]));
    handler.sendTextFrame(ready ? "readyToReceiveFile" : "uploadFileInfoError");
}
} // namespace

namespace UploadCommands
{
bool run(AdminSocketHandler& handler, const StringVector& tokens)
{
    if (tokens.equals(0, "uploadFile") && tokens.size() == 3)
        uploadFile(handler, tokens);
    else if (tokens.equals(0, "upgradePackage") && tokens.size() == 1)
        PackageUpgrade::run(handler.getFileReceiver(),
                            [&handler](const std::string& text, bool flush)
                            { handler.sendTextFrame(text, flush); });
    else
        return false;
    return true;
}

void receive(AdminSocketHandler& handler, const std::vector<char>& data)
{
    ReceiveFile& receiver = handler.getFileReceiver();
    receiver.writeData(data.data(), data.size());
    if (receiver.isReceiving())
    {
        handler.sendTextFrame("receivedSize:" + std::to_string(receiver.getReceivedSize()), true);
        if (receiver.isComplete())
        {
            handler.sendTextFrame("uploadFileReciveOK");
            return;
        }
    }
    // Lost bytes end the upload: what is on disk is no upload any more.
    if (!receiver.isReceiving())
        handler.sendTextFrame("uploadFileReciveFail");
}

int64_t parseSize(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 0);
}
} // namespace UploadCommands
