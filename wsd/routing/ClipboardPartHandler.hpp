// Keeps the file part of a clipboard upload as the shared payload the broker and the session
// pass on without copying.
#pragma once

#include <memory>
#include <string>

#include <Poco/Net/PartHandler.h>

// Thread: the thread of the request it reads (the dispatcher's poll).
class ClipboardPartHandler final : public Poco::Net::PartHandler
{
public:
    ClipboardPartHandler() = default;
    ~ClipboardPartHandler() override = default;

    ClipboardPartHandler(const ClipboardPartHandler&) = delete;
    ClipboardPartHandler& operator=(const ClipboardPartHandler&) = delete;

    /// The part's bytes to its end replace any earlier part's: the last file part wins.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;

    /// Null until a file part came.
    const std::shared_ptr<std::string>& getData() const { return _data; }

private:
    std::shared_ptr<std::string> _data;
};
