// What of a WOPI exchange may reach a log line: URLs without credentials, header lists without
// secret values, host answers with their secrets hidden.
#pragma once

#include <set>
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/URI.h>

namespace Wopi
{
/// The URL anonymised, without user information, query or fragment.
// Thread: any; pure.
std::string urlForLog(const std::string& url);

/// The URI anonymised, without user information and without "access_token" parameters; the
/// rest of its query stays (with any other secret values masked). The suffix is appended to
/// the path after the anonymisation of its file name ("/contents" for GetFile).
std::string uriForLog(const Poco::URI& uri, const std::string& pathSuffix = std::string());

/// True for header names whose values are credentials or signatures: "Authorization",
/// "Cookie", "Set-Cookie", the proof headers, and the names in extraSecrets (any case).
bool isHiddenHeader(const std::string& name, const std::set<std::string>& extraSecrets);

/// Each header as a tab, the name, ": ", the value as answerForLog shows it and " / ";
/// hidden headers keep only their name.
std::string headersForLog(const Poco::Net::MessageHeader& headers,
                          const std::set<std::string>& extraSecrets = {});

/// A host's answer (a body, a header value) as a log line shows it: its first
/// Util::MaxOutsideTextBytes bytes with secret values hidden and control characters escaped.
std::string answerForLog(const std::string& answer);

/// The object as compact JSON with the queries of every "FileUrl" and "TemplateSource" (and
/// anything else that reads as a URL) removed, members whose names hold "token" or
/// "password" hidden and the secret query values of all other texts masked, at any depth;
/// cut as answerForLog cuts.
std::string jsonForLog(const Poco::JSON::Object::Ptr& object);
} // namespace Wopi
