// The literal HTTP answers and JSON documents of the fixed endpoints and of the request
// dispatcher's refusals. Pure: the date is passed in.
#pragma once

#include <string>

namespace HttpReplies
{
/// "ZORVWSD WOPI Agent " and the version.
std::string wopiAgent();

/// 200 with Last-Modified, User-Agent, Content-Length (of body, also when it is left out),
/// Content-Type and, when asked, the nosniff line; then the body when sendBody.
std::string fixedReply(const std::string& mediaType, const std::string& body, bool sendBody,
                       bool nosniff, const std::string& date);

/// The dispatcher's empty 400; withVersion puts the version into the User-Agent.
std::string badRequest(bool withVersion, const std::string& date);

/// The empty 408 of a request head not complete in time; the connection closes.
std::string requestTimeout(const std::string& date);

/// The 401 asking for Basic credentials of the realm "online".
std::string unauthorized(const std::string& date);

/// The empty 503 of a request turned away while too much is buffered for unfinished ones.
std::string serviceUnavailable(const std::string& date);

/// The version document; an empty kit version is written as an empty object.
std::string versionJson(const std::string& version, const std::string& hash,
                        const std::string& branch, const std::string& kitVersion);

/// The capabilities document, compact, members in byte order of their keys.
std::string capabilitiesJson(bool convertToAvailable, bool hasProxyPrefix,
                             const std::string& version, const std::string& versionHash);

/// The robots.txt body.
extern const char* const RobotsTxt;
} // namespace HttpReplies
