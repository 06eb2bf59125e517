/*
 * Reads a clipboard request's URI into plain values, classifies the request from its HTTP method
 * and MIME type, and words the refusal.
 */
#include "ClipboardQuery.hpp"

#include <Poco/URI.h>

ClipboardQuery ClipboardQuery::fromUri(const std::string& uri)
{
    ClipboardQuery query;
    for (const auto& param : Poco::URI(uri).getQueryParameters())
    {
        if (param.first == "WOPISrc")
            query.wopiSrc = param.second;
        else if (param.first == "ServerId")
            query.serverId = param.second;
        else if (param.first == "ViewId")
            query.viewId = param.second;
        else if (param.first == "Tag")
            query.tag = param.second;
        else if (param.first == "MimeType")
            query.mimeType = param.second;
    }
    return query;
}

DocumentBroker::ClipboardRequest ClipboardQuery::kind(const std::string& method) const
{
    // The method is tested first, so a POST that names "text/html" is still Set; the MIME type
    // only splits GET requests.
    if (method != "GET")
        return DocumentBroker::ClipboardRequest::Set;
    return mimeType == "text/html" ? DocumentBroker::ClipboardRequest::GetHtmlOnly
                                   : DocumentBroker::ClipboardRequest::Get;
}

std::string ClipboardQuery::refusalReason(const std::string& ownServerId) const
{
    // The server id is compared first; on a mismatch the tag is not mentioned.
    if (serverId != ownServerId)
        return "Cluster configuration error: mis-matching serverid " + serverId + " vs. "
               + ownServerId;
    return "Empty clipboard item / session tag " + tag;
}
