// Small pieces every WOPI exchange uses: who may see the credentials, reading an answer, and
// the text of a failure for the log.
#pragma once

#include <exception>
#include <string>

#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <Poco/Util/LayeredConfiguration.h>

namespace Wopi
{
/// True when both URIs name the same scheme, host (any case) and port: only the WOPI host
/// itself gets the user's credentials and the proof of the request.
// Thread: any; pure.
bool isSameOrigin(const Poco::URI& a, const Poco::URI& b);

/// The status of an answer, also one outside the library's list (499, 551): reading it
/// through HTTPResponse::getStatus would load it as that list's enumeration.
int statusOf(const Poco::Net::HTTPResponse& response);

/// The display text of a Poco exception with its nested one in brackets, else what().
std::string errorText(const std::exception& exc);

/// The value of the URI's first "access_token" parameter; empty when there is none.
std::string accessToken(const Poco::URI& uri);

/// The running server's configuration; null when there is no application object (tools and
/// tests make storages too), and the settings' defaults apply.
const Poco::Util::LayeredConfiguration* serverConfig();
} // namespace Wopi
