#include "VersionInfo.hpp"

#include "BuildStamp.hpp"
#include "RandomUtil.hpp"

namespace Util
{
namespace
{
constexpr const char* Branch = "sorvane";
constexpr int ProtocolMajorVersion = 0;
constexpr int ProtocolMinorVersion = 1;
constexpr std::size_t MaxHashLength = 8;

std::string protocolVersion()
{
    return std::to_string(ProtocolMajorVersion) + '.' + std::to_string(ProtocolMinorVersion);
}
} // namespace

void getVersionInfo(std::string& version, std::string& hash)
{
    version = SORVANE_VERSION;
    hash = std::string(SORVANE_VERSION_HASH).substr(0, MaxHashLength);
}

std::string getVersionHash()
{
    std::string version, hash;
    getVersionInfo(version, hash);
    return hash;
}

void getVersionInfo(std::string& version, std::string& hash, std::string& branch)
{
    getVersionInfo(version, hash);
    branch = Branch;
}

std::string getProcessIdentifier()
{
    static const std::string id = Util::rng::getHexString(8);
    return id;
}

std::string getVersionJSON()
{
    std::string version, hash, branch;
    getVersionInfo(version, hash, branch);
    // Plain concatenation: none of the values needs escaping, and clients see this exact spacing.
    return "{ \"Version\":  \"" + version + "\", "
           "\"Hash\":     \"" + hash + "\", "
           "\"Branch\": \"" + branch + "\", "
           "\"Protocol\": \"" + protocolVersion() + "\", "
           "\"Id\":  \"" + getProcessIdentifier() + "\" }";
}
} // namespace Util
