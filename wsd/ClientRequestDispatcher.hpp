// The protocol handler of one client connection. So far only what start-up prepares for it:
// the discovery document.
#pragma once

#include <map>
#include <string>

class ClientRequestDispatcher
{
public:
    /// File name to content; filled during start-up, only read afterwards.
    static std::map<std::string, std::string> StaticFileContentCache;

    /// The rewritten discovery document from "discovery.xml" beside the program or in the
    /// file-server root. Throws when neither can be read or parsed.
    static std::string getDiscoveryXML();
};
