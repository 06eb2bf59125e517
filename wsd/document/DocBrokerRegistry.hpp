// The process-wide registry of open documents.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class DocumentBroker;

/// Document key to broker, walked in key order.
extern std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;
extern std::mutex DocBrokersMutex;

/// Removes the brokers that are no longer alive. Caller holds DocBrokersMutex.
void cleanupDocBrokers();
