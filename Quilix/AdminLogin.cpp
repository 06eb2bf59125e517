#include "AdminLogin.hpp"

#include <mutex>

#include <Poco/Exception.h>

#include "Log.hpp"

namespace
{
// Thread: any; the installed check is guarded by CheckMutex.
std::mutex CheckMutex;
/// Guarded by CheckMutex.
Quilix::AdminLogin::Check InstalledCheck;
} // namespace

namespace Quilix
{
namespace AdminLogin
{
void install(Check check)
{
    std::lock_guard<std::mutex> lock(CheckMutex);
    InstalledCheck = std::move(check);
}

bool isLoggedIn(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response)
{
    Check check;
    {
        std::lock_guard<std::mutex> lock(CheckMutex);
        check = InstalledCheck;
    }
    if (!check)
        return false;
    try
    {
        return check(request, response);
    }
    catch (const Poco::Exception& exc)
    {
        // The server's login raises for a request without credentials or with unreadable
        // ones: neither is a login.
        LOG_DBG("Admin login check refused the request: " << exc.name());
        return false;
    }
}
} // namespace AdminLogin
} // namespace Quilix
