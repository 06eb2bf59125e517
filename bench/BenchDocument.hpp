// Opening a document as a browser does, for the benchmarks that need documents open.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

/// Opens docs[i] into clients[i] for every i from first on, parallel at a time; how many failed.
inline int openAll(int port, const std::vector<std::string>& docs,
                   std::vector<std::unique_ptr<document_e2e::DocumentClient>>& clients,
                   int parallel, std::size_t first = 0)
{
    std::atomic<std::size_t> next{ first };
    std::atomic<int> failed{ 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < parallel; ++w)
        workers.emplace_back(
            [&]
            {
                for (std::size_t i = next++; i < docs.size(); i = next++)
                    if (!openDocument(port, docs[i], clients[i]))
                        ++failed;
            });
    for (std::thread& worker : workers)
        worker.join();
    return failed;
}
} // namespace bench
