// Stores the file part of a multipart upload (convert-to, insert-file) in a fresh private
// directory, and removes it again unless the request took it over.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/Net/PartHandler.h>

// Thread: the thread of the request it reads (the dispatcher's poll).
class ConvertToPartHandler final : public Poco::Net::PartHandler
{
public:
    /// The longest name an upload keeps (its extension included).
    static constexpr std::size_t MaxNameLength = 120;

    /// conversion: below the conversions' source root, else below the system's temporary directory. root, when
    /// given, replaces either; maxBytes bounds the stored file.
    explicit ConvertToPartHandler(bool conversion, std::string root = std::string(),
                                  std::uint64_t maxBytes = UINT64_MAX);
    ~ConvertToPartHandler() override;

    ConvertToPartHandler(const ConvertToPartHandler&) = delete;
    ConvertToPartHandler& operator=(const ConvertToPartHandler&) = delete;

    /// Stores a part with a "filename" parameter; throws when the root is unsafe, the file
    /// cannot be written whole, it passes the size bound, or a file part came before.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;

    /// The stored file, empty when none.
    const std::string& getFilename() const { return _filename; }
    /// The request took the file over: it is no longer removed here.
    void takeFile() { _filename.clear(); }

    /// The name an upload is stored under: the client's last path component reduced to
    /// letters, digits, '-' and '_' (its stem, "document" when nothing is left) and its
    /// extension; never empty, ".", "..", hidden, or with a control character.
    static std::string safeName(const std::string& clientName);

private:
    const std::string _root;
    const std::uint64_t _maxBytes;
    std::string _filename;
};
