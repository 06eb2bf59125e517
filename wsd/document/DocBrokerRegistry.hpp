// The process-wide registry of open documents.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class DocumentBroker;

/// Document key to broker, walked in key order. Guarded by DocBrokersMutex; no code calls out
/// (a broker's methods that do work, posting, ending a broker) while holding it: copy, then act.
extern std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;
extern std::mutex DocBrokersMutex;

/// Removes the brokers that are no longer alive. Takes DocBrokersMutex; the removed brokers are
/// disposed of and released after it, since a broker's end joins its thread.
void cleanupDocBrokers();
/// The same, unless DocBrokersMutex is busy: then nothing is done and the result is false.
bool tryCleanupDocBrokers();
