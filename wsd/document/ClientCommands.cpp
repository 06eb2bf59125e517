/*
 * Classifies client commands by their word or tokens, without keeping any state between calls.
 * Handshake and flag parsing turn input they cannot use into a plain answer, false or a default,
 * so a caller needs no error path for it.
 */
#include "ClientCommands.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <tuple>

#include "Anonymizer.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"

namespace ClientCommands
{
const char* const BadProtocolVersion = "error: cmd=zorvclient kind=badprotocolversion";

bool acceptsProtocol(const StringVector& tokens)
{
    // Checked first because tokens[1] is read below.
    if (tokens.size() < 2)
        return false;
    try
    {
        const auto version = ZORVProtocol::ParseVersion(tokens[1]);
        return std::get<0>(version) == 0 && std::get<1>(version) == 1;
    }
    catch (const std::exception&)
    {
        // A version that is no number is no supported version either.
        return false;
    }
}

bool isFiltered(const std::string& command)
{
    // The size must match the list: a slot without a word would be a null pointer, which must not
    // be compared with a std::string.
    static const std::array<const char*, 35> filtered = {
        "outlinestate",       "downloadas",
        "getchildid",         "gettextselection",
        "paste",              "insertfile",
        "insertpicture",      "changepicture",
        "key",                "textinput",
        "windowkey",          "mouse",
        "windowmouse",        "windowgesture",
        "requestcvksession",  "resetselection",
        "saveas",             "selectgraphic",
        "selecttext",         "windowselecttext",
        "setpage",            "uno",
        "useractive",         "userinactive",
        "paintwindow",        "windowcommand",
        "signdocument",       "asksignaturestatus",
        "uploadsigneddocument", "exportsignanduploaddocument",
        "rendershapeselection", "getgraphicselection",
        "resizewindow",       "initunostatus",
        "removetextcontext",
    };
    return std::any_of(filtered.begin(), filtered.end(),
                       [&command](const char* word) { return command == word; });
}

bool isActivity(const std::string& command)
{
    // The words are searched for anywhere in the command, so "tileprocessed" and "outlinestate"
    // are no activity. "userinactive" holds none of the three and needs its own test.
    return command.find("tile") == std::string::npos
           && command.find("status") == std::string::npos
           && command.find("state") == std::string::npos && command != "userinactive";
}

std::string loggable(const std::string& firstLine)
{
    return Util::loggableMessage(firstLine);
}

int saveFlag(const StringVector& tokens, std::size_t index, const std::string& name)
{
    std::string value;
    // The text is read before the number to tell an empty value from a zero: for the name "x",
    // "x=" gives 1 and "x=0" gives 0.
    if (tokens.size() <= index || !ZORVProtocol::getTokenString(tokens[index], name, value)
        || value.empty())
        return 1;
    int number = 0;
    ZORVProtocol::getTokenInteger(tokens[index], name, number);
    return number;
}
} // namespace ClientCommands
