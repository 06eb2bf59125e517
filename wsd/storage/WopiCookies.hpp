// Cookies the client hands over for its WOPI host ("reuse_cookies"), added to storage requests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPRequest.h>

namespace Wopi
{
/// The (name, value) cookies of a reuse-cookie text: pieces separated by ':' on its first
/// line, each exactly a name, '=' and a value. Other pieces, and pieces holding control
/// characters (they would break the request's header lines), are dropped.
// Thread: any; pure.
std::vector<std::pair<std::string, std::string>> parseReuseCookies(const std::string& text);

/// Adds the cookies of the text to those already on the request, as one "Cookie" header.
/// Cookie values are never logged.
void addStorageReuseCookie(Poco::Net::HTTPRequest& request, const std::string& text);
} // namespace Wopi
