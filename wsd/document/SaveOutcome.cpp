/*
 * Maps a storage result to a Reaction in one switch, without sending or logging anything itself.
 * Cases with a common shape start from a helper: toSaving for an error with a save result,
 * putFileCode for the same plus a log line, warning for a message without a save result. Results
 * that concern every session fill the fields directly.
 */
#include "SaveOutcome.hpp"

namespace SaveOutcome
{
namespace
{
using Result = StorageBase::SaveResult::Result;

// The base of the errors that go to the saving session alone. The flags logged, errorFromStorage
// and logAsWarning keep their false defaults, so a case that needs one sets it afterwards.
Reaction toSaving(const std::string& message, const std::string& resultText)
{
    Reaction reaction;
    reaction.clientMessage = message;
    reaction.recipients = Recipients::SavingSession;
    reaction.hasSaveResult = true;
    reaction.resultText = resultText;
    return reaction;
}

// logStart has to end with an open "docKey [", because the text added here closes that bracket.
// hasSaveResult stays false, so other sessions hear nothing of it.
Reaction warning(const Context& context, const std::string& logStart)
{
    Reaction reaction;
    reaction.clientMessage = "warning: " + context.message;
    reaction.recipients = Recipients::SavingSession;
    reaction.logLine = logStart + context.docKey + "] to URI [" + context.uriForLog +
                       "]. (Message:\"" + context.message + "\")";
    return reaction;
}

// The kind goes to the client and the bare number to the log: "code413" and "413" give "error:
// cmd=storage kind=code413" and "PutFile return code 413!".
Reaction putFileCode(const std::string& kind, const std::string& code,
                     const std::string& resultText)
{
    Reaction reaction = toSaving("error: cmd=storage kind=" + kind, resultText);
    reaction.logLine = "PutFile return code " + code + '!';
    return reaction;
}

// Ends with a blank so that the caller can append the reason directly.
std::string cannotSave(const Context& context)
{
    return "Cannot save docKey [" + context.docKey + "] to storage URI [" + context.uriForLog +
           "]. ";
}
} // namespace

Reaction forResult(Result result, const Context& context)
{
    Reaction reaction;
    switch (result)
    {
        // A full disk goes to all sessions, not just the one that saved, and is the one case
        // logged as a warning.
        case Result::SAVEDISKFULL:
            reaction.clientMessage = "error: cmd=storage kind=savediskfull";
            reaction.recipients = Recipients::AllSessions;
            reaction.logged = true;
            reaction.hasSaveResult = true;
            reaction.resultText = "Disk full";
            reaction.errorFromStorage = true;
            reaction.logLine = "Disk full while saving docKey [" + context.docKey + "] to URI [" +
                               context.uriForLog +
                               "]. Make sure there is enough disk space for saves and try again.";
            reaction.logAsWarning = true;
            break;
        case Result::CODE401:
            // The helper's return value replaces the whole reaction, so fields set before this
            // assignment would be lost; logged and logLine must follow it.
            reaction = toSaving("error: cmd=storage kind=code401",
                                "This certification has expired or is invalid.");
            reaction.logged = true;
            reaction.logLine = cannotSave(context) + "This certification has expired or is invalid.";
            break;
        case Result::CODE403:
            reaction = toSaving("error: cmd=storage kind=code403",
                                "The file contains personal or sensitive information");
            reaction.logged = true;
            reaction.logLine =
                cannotSave(context) + "The file contains personal or sensitive information.";
            break;
        // The same conflict has two messages: with nothing unsaved the clients get "close:
        // documentconflict", otherwise an error that leaves the document open to them. Either way
        // all sessions get it, with the storage's answer as error text.
        case Result::DOCUMENTCONFLICT:
            reaction.clientMessage = context.unmodified ? "close: documentconflict"
                                                        : "error: cmd=storage kind=documentconflict";
            reaction.recipients = Recipients::AllSessions;
            reaction.hasSaveResult = true;
            reaction.resultText = "Conflict: Document changed in storage";
            reaction.errorFromStorage = true;
            reaction.logLine = "PutFile says that Document changed in storage";
            break;
        case Result::CONFLICT:
            reaction = warning(context, "Conflict: docKey [");
            break;
        case Result::SAVEFAILED:
            // The explicit std::string is needed because two C strings cannot be joined with +.
            reaction = toSaving(std::string("error: cmd=storage kind=") +
                                    (context.isRename ? "renamefailed" : "savefailed"),
                                "Save failed");
            reaction.errorFromStorage = true;
            reaction.logLine = "Failed to save docKey [" + context.docKey + "] to URI [" +
                               context.uriForLog + "]. Notifying client.";
            break;
        case Result::CODE404:
            reaction = putFileCode("code404", "404", "It may not have write permission for this file.");
            break;
        case Result::CODE413:
            reaction = putFileCode("code413", "413",
                                   "It may be that the file capacity has exceeded the upload limit.");
            break;
        case Result::CODE500:
            reaction = putFileCode("code500", "500", "Server error or connection timeout.");
            break;
        case Result::CODE501:
            reaction = putFileCode("code501", "501", "This operation is not supported.");
            break;
        case Result::CODE499:
            reaction = warning(context, "499: docKey [");
            break;
        case Result::CODE551:
            reaction = putFileCode(
                "code551", "551",
                "The file contains sensitive data or does not have writing permission.");
            break;
        // Leaves the default reaction: no message, no recipients, no log line. A value that
        // matches no case ends the same way. Without a default label, compilers can warn when a
        // new enumerator is not handled.
        case Result::OK:
            break;
    }
    return reaction;
}
} // namespace SaveOutcome
