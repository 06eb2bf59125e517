// The admin console's pages in their shared frame: where the frame is, the filling of its
// placeholders, the head of the answer, and the list of module admin pages, which the module
// framework supplies from above this room by installing a provider at start-up.
#pragma once

#include <functional>
#include <string>

namespace Poco
{
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace AdminPage
{
/// The cache key of the frame beside a page: its directory and "admintemplate.html".
std::string frameKey(const std::string& pageKey);

/// The script element of the branding, below the service root (already escaped).
std::string brandingScript(const std::string& serviceRoot, const std::string& versionHash);

// Thread: any; a value.
struct Values
{
    std::string versionHash;
    /// Escaped for HTML.
    std::string serviceRoot;
    /// Asked only when the frame still holds its placeholder after the earlier ones.
    std::function<std::string()> adminModules;
};

/// The frame with the page inserted first, so placeholders inside the page are filled too.
std::string fill(std::string frame, const std::string& page, const Values& values);

/// Adds the admin console's fields after whatever the response holds (the login's cookie).
void prepareHead(Poco::Net::HTTPResponse& response, const std::string& date);

/// The JSON list of module admin pages for the request's language.
using ModuleList = std::function<std::string(const Poco::Net::HTTPRequest&)>;

/// Replaces the provider; an empty one lists no modules.
void installModuleList(ModuleList provider);

/// Asks the installed provider outside any lock; "[]" without one.
std::string moduleList(const Poco::Net::HTTPRequest& request);
} // namespace AdminPage
