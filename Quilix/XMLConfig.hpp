// One module description file as a configuration queried by key ("module.detail.name",
// "module[@enable]"); a file that cannot be read or parsed gives an empty configuration.
#pragma once

#include <string>

#include <Poco/Util/XMLConfiguration.h>

namespace Quilix
{
// Thread: the one reading the description file.
class XMLConfig : public Poco::Util::XMLConfiguration
{
public:
    explicit XMLConfig(const std::string& path);
    ~XMLConfig() override;
};
} // namespace Quilix
