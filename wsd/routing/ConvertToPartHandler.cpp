/*
 * Streams the file part of a multipart form to disk and ties the stored file's life to the
 * handler. handlePart records the path before it writes, so the destructor removes a partial file
 * after an exception as well as a complete one that takeFile never released.
 */
#include "ConvertToPartHandler.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Path.h>

#include "ConvertToBroker.hpp"
#include "Exceptions.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"


namespace
{
bool isNameChar(char c)
{
    // Spelled out as ASCII ranges, so the result does not depend on the locale and the bytes of
    // UTF-8 letters are dropped.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
           || c == '_';
}

std::string keepNameChars(const std::string& text, std::size_t limit)
{
    std::string kept;
    for (const char c : text)
    {
        if (kept.size() >= limit)
            break;
        if (isNameChar(c))
            kept += c;
    }
    return kept;
}

std::string systemTemporaryRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvane-upload";
}
} // namespace

ConvertToPartHandler::ConvertToPartHandler(bool conversion, std::string root,
                                           std::uint64_t maxBytes)
    : _root(!root.empty() ? std::move(root)
                          : (conversion ? std::string(ConversionBroker::SourceRoot) : systemTemporaryRoot()))
    , _maxBytes(maxBytes)
{
}

ConvertToPartHandler::~ConvertToPartHandler()
{
    if (!_filename.empty())
    {
        LOG_TRC("Remove un-handled temporary file '" << _filename << '\'');
        ConversionBroker::removeFile(_filename);
    }
}

std::string ConvertToPartHandler::safeName(const std::string& clientName)
{
    // Both separators count; without one, npos + 1 is 0 and the whole name is kept. "C:\docs\a
    // b.v2.docx" has the stem "a b.v2" and becomes "abv2.docx"; ".profile" has an empty stem and
    // becomes "document.profile".
    const std::string last = clientName.substr(clientName.find_last_of("/\\") + 1);
    const std::size_t dot = last.rfind('.');
    const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
    const std::string extension =
        dot == std::string::npos ? std::string() : keepNameChars(last.substr(dot + 1), 16);

    // The 17 are the dot and up to 16 extension characters: 103 + 17 gives the 120 of
    // MaxNameLength.
    std::string name = keepNameChars(stem, MaxNameLength - 17);
    if (name.empty())
        name = "document";
    if (!extension.empty())
        name += '.' + extension;
    return name;
}

void ConvertToPartHandler::handlePart(const Poco::Net::MessageHeader& header,
                                      std::istream& stream)
{
    std::string disposition;
    Poco::Net::NameValueCollection params;
    if (header.has("Content-Disposition"))
        Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition"), disposition,
                                                  params);
    // A part without a file name is a plain form field and leaves the handler unchanged.
    if (!params.has("filename"))
        return;
    // One file per request: the first stays tracked and is removed when the request fails.
    if (!_filename.empty())
        throw BadRequestException("More than one file in the upload.");

    const std::string directory = ConversionBroker::makeSourceDirectory(_root);
    LOG_TRC("Creating temporary convert-to path: " << directory);

    _filename = directory + '/' + safeName(params.get("filename"));
    std::ofstream out(_filename, std::ios::binary | std::ios::trunc);
    char chunk[8192];
    std::uint64_t total = 0;
    while (out && stream)
    {
        stream.read(chunk, sizeof(chunk));
        const std::streamsize got = stream.gcount();
        if (got <= 0)
            break;
        total += static_cast<std::uint64_t>(got);
        // Checked before the write, so the file never grows past the limit; a size exactly at the
        // limit passes.
        if (total > _maxBytes)
            throw BadRequestException("The uploaded file is too large.");
        out.write(chunk, got);
    }
    // Closing flushes the last buffered bytes, so a failure to write them still shows in the check
    // below.
    out.close();
    if (!out || stream.bad())
        throw Poco::WriteFileException("Cannot store the upload " + _filename);
}
