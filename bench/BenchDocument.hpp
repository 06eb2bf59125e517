// Opening a document as a browser does, for the benchmarks that need documents open.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "DocumentClient.hpp"

namespace bench
{
/// Opens one document and waits until its kit has loaded it.
inline bool openDocument(int port, const std::string& docUri,
                         std::unique_ptr<document_e2e::DocumentClient>& client)
{
    client = std::make_unique<document_e2e::DocumentClient>(port, docUri);
    if (client->status() != 101)
        return false;
    const std::string result = client->waitText("commandresult: ", std::chrono::seconds(60));
    if (result.find("\"success\": true") == std::string::npos)
        return false;
    client->send("load url=" + docUri);
    return !client->waitText("status: ", std::chrono::seconds(60)).empty();
}
} // namespace bench
