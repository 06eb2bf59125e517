// The server's configuration file as the admin console edits it: loaded afresh by each command,
// changed with the XML configuration's own operations and saved whole.
#pragma once

#include <string>

#include <Poco/Util/XMLConfiguration.h>

// Thread: the one whose stack holds it; never shared.
class QuilixConfig : public Poco::Util::XMLConfiguration
{
public:
    /// Loads the file; throws (Poco::Exception or std::exception) when it cannot be read or parsed.
    explicit QuilixConfig(const std::string& path);
    ~QuilixConfig() override;

    /// Saves the whole document to path (temp file beside it + fsync + keep mode + rename when the
    /// server owns the file and may write its directory, else in place); throws on failure and then
    /// leaves the file as it was.
    void saveTo(const std::string& path);
};
