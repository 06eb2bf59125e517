#include "ClipboardPartHandler.hpp"

#include <istream>
#include <iterator>

#include "Log.hpp"

void ClipboardPartHandler::handlePart(const Poco::Net::MessageHeader&, std::istream& stream)
{
    _data = std::make_shared<std::string>(std::istreambuf_iterator<char>(stream),
                                          std::istreambuf_iterator<char>());
    LOG_TRC("Clipboard stream from part header stored of size " << _data->size());
}
