#include "CommandLine.hpp"

#include <stdexcept>

#include <Poco/Util/Option.h>

#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr int DefaultClientPortNumber = 9980;

Poco::Util::Option flag(const std::string& name, const std::string& help)
{
    return Poco::Util::Option(name, "", help).required(false).repeatable(false);
}

Poco::Util::Option withArgument(const std::string& name, const std::string& help,
                                const std::string& argument)
{
    return flag(name, help).argument(argument);
}
} // namespace

namespace CommandLine
{
void defineOptions(Poco::Util::OptionSet& options)
{
    options.addOption(flag("help", "Display help information on command line arguments."));
    options.addOption(flag("version-hash", "Display product version-hash information and exit."));
    options.addOption(flag("version", "Display version and hash information."));
    options.addOption(flag("cleanup", "Cleanup jails and other temporary data and exit."));
    options.addOption(withArgument("port",
                                   "Port number to listen to (default: "
                                       + std::to_string(DefaultClientPortNumber) + "),",
                                   "port_number"));
    options.addOption(flag("disable-ssl", "Disable SSL security layer."));
    options.addOption(flag("disable-zorv-user-checking",
                           "Don't check whether sorvane is running under the user 'zorv'.  NOTE: "
                           "This is insecure, use only when you know what you are doing!"));
    options.addOption(Poco::Util::Option("override", "o",
                                         "Override any setting by providing full xmlpath=value.")
                          .required(false)
                          .repeatable(true)
                          .argument("xmlpath"));
    options.addOption(withArgument("config-file", "Override configuration file path.", "path"));
    options.addOption(
        withArgument("config-dir", "Override extra configuration directory path.", "path"));
    options.addOption(withArgument("cv-template-path",
                                   "Override the CVK core installation directory path.", "path"));
}

Action handleOption(const std::string& name, const std::string& value,
                    std::map<std::string, std::string>& overrides)
{
    if (name == "help")
        return Action::DisplayHelp;
    if (name == "version-hash")
        return Action::DisplayVersionHash;
    if (name == "cleanup")
        ZORVWSD::CleanupOnly = true;
    else if (name == "port")
    {
        ClientPortNumber = parsePortNumber(value);
        // Through the override layer, so that the configuration file cannot replace it.
        overrides["client_port_number"] = std::to_string(ClientPortNumber);
    }
    else if (name == "disable-ssl")
        overrides["ssl.enable"] = "false";
    else if (name == "disable-zorv-user-checking")
        ZORVWSD::CheckZorvUser = false;
    else if (name == "override")
    {
        const std::size_t equals = value.find('=');
        if (equals == std::string::npos)
            overrides[std::string()] = std::string();
        else
            overrides[value.substr(0, equals)] = value.substr(equals + 1);
    }
    else if (name == "config-file")
        ZORVWSD::ConfigFile = value;
    else if (name == "config-dir")
        ZORVWSD::ConfigDir = value;
    else if (name == "cv-template-path")
        ZORVWSD::CvTemplate = value;
    return Action::Continue;
}

int parsePortNumber(const std::string& text)
{
    try
    {
        return std::stoi(text);
    }
    catch (const std::exception&)
    {
        throw std::invalid_argument("Invalid port number [" + text + "].");
    }
}

std::string getVersionHash()
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return hash;
}
} // namespace CommandLine
