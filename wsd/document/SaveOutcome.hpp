// What the clients are told after an upload that storage refused: the message, who gets it,
// the save result and the log line, by the storage's result code.
#pragma once

#include <string>

#include "Storage.hpp"

namespace SaveOutcome
{
enum class Recipients
{
    None,
    SavingSession,
    AllSessions
};

// Thread: any; a value.
struct Reaction
{
    /// Empty: no message.
    std::string clientMessage;
    Recipients recipients = Recipients::None;
    /// The message is also logged as an error by each session that sends it.
    bool logged = false;
    /// A save result ("commandresult:") goes to every session.
    bool hasSaveResult = false;
    std::string resultText;
    /// The save result's error text is the storage's answer body (else empty).
    bool errorFromStorage = false;
    /// The broker's log line; empty for none.
    std::string logLine;
    /// The log line is a warning, else an error.
    bool logAsWarning = false;
};

// Thread: any; a value.
struct Context
{
    std::string docKey;
    /// The target URI as log lines may show it.
    std::string uriForLog;
    bool isRename = false;
    /// The document has no unsaved change: a conflict closes it rather than warning.
    bool unmodified = false;
    /// The storage's message for the warnings.
    std::string message;
};

/// The reaction to a result other than OK; a code outside the table has none.
Reaction forResult(StorageBase::SaveResult::Result result, const Context& context);
} // namespace SaveOutcome
