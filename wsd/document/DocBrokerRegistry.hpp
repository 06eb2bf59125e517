// The process-wide registry of open documents.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DocumentBroker;

/// Document key to broker, walked in key order. Guarded by DocBrokersMutex; no code calls out
/// (a broker's methods that do work, posting, ending a broker) while holding it: copy, then act.
extern std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;
extern std::mutex DocBrokersMutex;

/// Removes the brokers that are no longer alive. Takes DocBrokersMutex; the removed brokers are
/// disposed of and released after it, since a broker's end joins its thread.
void cleanupDocBrokers();
/// The first half, for a caller that holds DocBrokersMutex for a whole lookup: moves the dead
/// brokers out of the registry. The second half, after the lock: disposes of them and joins.
std::vector<std::shared_ptr<DocumentBroker>> takeDeadDocBrokersLocked();
void disposeOfDeadDocBrokers(std::vector<std::shared_ptr<DocumentBroker>>& dead);
/// The same, unless DocBrokersMutex is busy: then nothing is done and the result is false.
bool tryCleanupDocBrokers();

/// The broker thread, as it ends: its own hold on the broker waits here until housekeeping (or
/// an owner's joinThread) has joined the thread, so the last reference never goes on it.
void retireDocBroker(std::shared_ptr<DocumentBroker> docBroker);
/// Takes the retired hold of that broker out, if there is one; the caller must hold another.
std::shared_ptr<DocumentBroker> takeRetiredDocBroker(const DocumentBroker* docBroker);
/// Joins and releases every retired broker; never while holding DocBrokersMutex.
void joinRetiredDocBrokers();
