// The admin login as the module library sees it: whether a request carries a valid one. The
// static file server owns the login and installs its check at start-up; until it does, no
// request counts as logged in, so module admin pages refuse everyone.
#pragma once

#include <functional>

namespace Poco
{
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace Quilix
{
namespace AdminLogin
{
/// True for a valid login; it may add a cookie to the response.
using Check = std::function<bool(const Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&)>;

/// Replaces the check; an empty one refuses every request.
void install(Check check);

/// Asks the installed check, outside any lock; a check that raises a Poco error refuses.
bool isLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response);
} // namespace AdminLogin
} // namespace Quilix
