/*
 * Turns two presets, each a semicolon-separated list of key=value pieces, into text for the web
 * page: a JSON object and a style element. Each piece is checked on its own, so a rejected one is
 * logged and the rest still count. JSON members are gathered in sorted maps first and written out
 * at the end, which makes the output independent of input order except where a key repeats. The
 * two request handler methods at the bottom wrap the converters and keep the latest input with its
 * result, so a repeated preset is not converted again.
 */
#include "UiDefaults.hpp"

#include <map>

#include "FileServer.hpp"

#include "Log.hpp"
#include "StringVector.hpp"

namespace
{
/// Member name to JSON value text; std::map keeps the byte order the client expects.
using JsonMembers = std::map<std::string, std::string>;

// Names and values go out unescaped, so a value must already be JSON text: a quoted string, a
// literal or a nested object. That holds here because toJSON passes on only fixed spellings, never
// raw input.
std::string writeObject(const JsonMembers& members)
{
    std::string json = "{";
    for (const auto& [name, value] : members)
    {
        // A size above 1 means that a member already follows the opening brace.
        if (json.size() > 1)
            json += ',';
        json += '"' + name + "\":" + value;
    }
    return json + '}';
}

// Finds the component whose prefix starts the key and reports how many characters to cut:
// "SpreadsheetRuler" gives "spreadsheet" and 11. On nullptr prefixLength keeps the caller's value.
// Matching is case-sensitive.
const char* componentOf(const std::string& key, std::size_t& prefixLength)
{
    static const struct
    {
        const char* prefix;
        const char* component;
    } components[] = { { "Text", "text" },
                       { "Spreadsheet", "spreadsheet" },
                       { "Presentation", "presentation" },
                       { "Drawing", "drawing" } };
    for (const auto& entry : components)
    {
        const std::string prefix = entry.prefix;
        if (key.compare(0, prefix.size(), prefix) == 0)
        {
            prefixLength = prefix.size();
            return entry.component;
        }
    }
    return nullptr;
}

bool isShownSetting(const std::string& name)
{
    return name == "Ruler" || name == "Sidebar" || name == "Statusbar";
}

// Only these three spellings switch a setting off; other text, "FALSE" included, counts as true.
bool isFalse(const std::string& value)
{
    return value == "false" || value == "False" || value == "0";
}

/// Bytes that could leave a CSS declaration or the style element.
bool isForbiddenCssByte(unsigned char byte)
{
    static const std::string forbidden = "<>{}&|\\\"^`'$[]";
    // Non-ASCII bytes fall above 0x7e and are refused too. The semicolon needs no entry, since the
    // input has already been split at it.
    return byte < 0x20 || byte > 0x7e
           || forbidden.find(static_cast<char>(byte)) != std::string::npos;
}
} // namespace

namespace UiDefaults
{
// "UIMode=compact;TextRuler=false" becomes {"text":{"ShowRuler":false},"uiMode":"classic"}, and
// uiMode is set to "classic".
std::string toJSON(const std::string& uiDefaults, std::string& uiMode)
{
    uiMode.clear();
    JsonMembers top;
    std::map<std::string, JsonMembers> components;

    const StringVector pieces = Util::tokenize(uiDefaults, ';');
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        const StringVector parts = Util::tokenize(pieces[i], '=');
        const std::string key = parts[0];
        const std::string value = parts[1];
        if (key == "UIMode")
        {
            if (value == "compact" || value == "classic")
                uiMode = "classic";
            else if (value == "tabbed" || value == "notebookbar")
                uiMode = "notebookbar";
            else
            {
                // An unknown mode leaves an earlier valid one in place, both in the JSON and in
                // uiMode.
                LOG_ERR("unknown UIMode value " << value);
                continue;
            }
            top["uiMode"] = '"' + uiMode + '"';
            continue;
        }

        std::size_t prefixLength = 0;
        const char* component = componentOf(key, prefixLength);
        if (!component)
        {
            LOG_ERR("unknown UI default's component " << key);
            continue;
        }
        const std::string setting = key.substr(prefixLength);
        if (!isShownSetting(setting))
        {
            LOG_ERR("unknown UI default " << key);
            continue;
        }
        // Plain assignment lets the last of several pieces for the same setting win.
        components[component]["Show" + setting] = isFalse(value) ? "false" : "true";
    }

    for (const auto& [name, members] : components)
        top[name] = writeObject(members);
    return writeObject(top);
}

std::string cssVarsToStyle(const std::string& cssVars)
{
    std::string style = "<style>:root {";
    const StringVector pieces = Util::tokenize(cssVars, ';');
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        const std::string piece = pieces[i];
        const StringVector parts = Util::tokenize(piece, '=');
        if (parts.size() < 2)
        {
            LOG_ERR("Skipping the token [" << piece << "] since it does not have '='");
            continue;
        }
        if (parts.size() > 2)
        {
            LOG_ERR("Skipping the token [" << piece << "] since it has more than one '=' pair");
            continue;
        }
        bool forbidden = false;
        // The whole piece is tested, so one forbidden byte in either the name or the value drops
        // both.
        for (char c : piece)
            forbidden = forbidden || isForbiddenCssByte(static_cast<unsigned char>(c));
        if (forbidden)
        {
            LOG_WRN("Skipping the token [" << piece << "] since it contains forbidden characters");
            continue;
        }
        style += parts[0] + ':' + parts[1] + ';';
    }
    return style + "}</style>";
}
} // namespace UiDefaults

std::string FileServerRequestHandler::uiDefaultsToJSON(const std::string& uiDefaults,
                                                       std::string& uiMode)
{
    // The start values are what the empty text gives.
    static std::string lastInput;
    static std::string lastJSON = "{}";
    static std::string lastUIMode;
    if (uiDefaults != lastInput)
    {
        lastJSON = UiDefaults::toJSON(uiDefaults, lastUIMode);
        lastInput = uiDefaults;
    }
    // The mode is remembered beside the JSON because the caller's uiMode must also be set when the
    // conversion is skipped.
    uiMode = lastUIMode;
    return lastJSON;
}

std::string FileServerRequestHandler::cssVarsToStyle(const std::string& cssVars)
{
    static std::string lastInput;
    static std::string lastStyle;
    if (cssVars != lastInput)
    {
        lastStyle = UiDefaults::cssVarsToStyle(cssVars);
        lastInput = cssVars;
    }
    return lastStyle;
}
