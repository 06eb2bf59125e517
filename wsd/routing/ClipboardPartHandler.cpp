#include "ClipboardPartHandler.hpp"

#include <istream>

#include <Poco/StreamCopier.h>

#include "Log.hpp"

void ClipboardPartHandler::handlePart(const Poco::Net::MessageHeader&, std::istream& stream)
{
    // Read through the stream, not its buffer: the form reader drains a part until the stream
    // reports its end, and a buffer read to the end leaves that unset, so the drain would
    // swallow the next part.
    auto data = std::make_shared<std::string>();
    Poco::StreamCopier::copyToString(stream, *data);
    _data = std::move(data);
    LOG_TRC("Clipboard stream from part header stored of size " << _data->size());
}
