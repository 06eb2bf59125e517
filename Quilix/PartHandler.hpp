// Stores the file parts of a multipart form, each in a fresh directory of its own that only the
// server's user can enter, under the last path component of the client's file name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <Poco/Net/PartHandler.h>

namespace Quilix
{
namespace HttpHelper
{
// Thread: the module agent serving the request; a handler lives for one request.
class PartHandler : public Poco::Net::PartHandler
{
public:
    /// prefix: a directory below "/tmp/" for the uploads; empty means the system's temporary
    /// directory.
    explicit PartHandler(const std::string& prefix);
    ~PartHandler() override;

    /// A part with both a "name" and a usable "filename" is stored; any other part is skipped.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;

    /// The path stored for the field; with an empty name, the first field's in name order.
    std::string getFilename(const std::string& name) const;
    /// The stored paths in the order of their field names.
    std::vector<std::string> getReceivedFiles() const;
    /// Lists the received files on standard output.
    void dumpReceivedFiles() const;
    /// Deletes every stored file and its directory; the handler then holds none.
    void removeFiles();

private:
    /// A fresh directory made with mode 0700, or empty when none could be made safely.
    std::string makeUploadDirectory() const;

    const std::string mPrefix;
    std::map<std::string, std::string> mReceivedFiles;
};
} // namespace HttpHelper
} // namespace Quilix
