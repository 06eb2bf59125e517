#include "AdminLogin.hpp"

#include <mutex>

#include <Poco/Net/NetException.h>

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
    catch (const Poco::Net::NotAuthenticatedException&)
    {
        // The server's login refuses a request without usable credentials by raising.
        return false;
    }
}
} // namespace AdminLogin
} // namespace Quilix
