/*
 * Turns the forkit's arguments into a ForKitOptions. parse() tries a table of text options first,
 * then the limits, the message size and the flags, and collects what matches nothing in unknown.
 * Required values are checked once the arguments are read, so their order does not matter. Fields
 * set before an error stay set: the result counts only when parse() returns true.
 */
#include "ForKitOptions.hpp"

#include <cctype>


namespace
{
// compare() finds a text shorter than the prefix unequal, and rest is written only on a match.
bool startsWith(const std::string& text, const std::string& prefix, std::string& rest)
{
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest = text.substr(prefix.size());
    return true;
}

// Takes an optional minus and digits, and leaves value alone on failure. The bound of 18
// characters keeps result below 10^18, well within long long. "-25" starts at index 1, builds 25
// and gives -25; "-" and "+5" are refused.
bool parseNumber(const std::string& text, long long& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long result = 0;
    for (; i < text.size(); ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        result = result * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -result : result;
    return true;
}

bool parseSize(const std::string& text, uint64_t& value)
{
    long long number = 0;
    if (!parseNumber(text, number) || number <= 0)
        return false;
    value = static_cast<uint64_t>(number);
    return true;
}
} // namespace

// "a:1;b:x;:3;c:2" gives a = 1 and c = 2. An entry is cut at its first colon, so "a:1:2" is
// skipped for its value "1:2"; a repeated name keeps the last valid number.
std::map<std::string, long long> ForKitOptions::parseLimits(const std::string& text)
{
    std::map<std::string, long long> limits;
    std::size_t start = 0;
    // With "<=" an empty text, or one that ends in ';', gets a last pass with an empty entry,
    // which has no colon and is skipped. start then passes size() and the loop ends.
    while (start <= text.size())
    {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        const std::size_t colon = entry.find(':');
        long long value = 0;
        if (colon != std::string::npos && colon > 0 && parseNumber(entry.substr(colon + 1), value))
            limits[entry.substr(0, colon)] = value;
        start = end + 1;
    }
    return limits;
}

bool ForKitOptions::parse(const std::vector<std::string>& args, ForKitOptions& options,
                          std::string& error)
{
    const std::pair<const char*, std::string ForKitOptions::*> values[] = {
        { "--cvsubpath=", &ForKitOptions::cvSubPath },
        { "--systemplate=", &ForKitOptions::sysTemplate },
        { "--cvtemplate=", &ForKitOptions::cvTemplate },
        { "--childroot=", &ForKitOptions::childRoot },
        { "--clientport=", &ForKitOptions::clientPort },
        { "--masterport=", &ForKitOptions::masterLocation },
        { "--unitlib=", &ForKitOptions::unitLib },
        { "--ui=", &ForKitOptions::ui },
        { "--pdfdpi=", &ForKitOptions::pdfDpi },
    };

    for (const std::string& arg : args)
    {
        bool known = false;
        std::string rest;
        for (const auto& value : values)
        {
            if (startsWith(arg, value.first, rest))
            {
                // A repeated option overwrites the earlier value. A bare "--cvsubpath=" replaces
                // the default "cv" with an empty text, which is refused below.
                options.*value.second = rest;
                known = true;
                break;
            }
        }
        if (known)
            continue;

        // A second "--rlimits=" replaces the whole map instead of adding to it.
        if (startsWith(arg, "--rlimits=", rest))
            options.limits = parseLimits(rest);
        else if (startsWith(arg, "--maxmessagesize=", rest))
        {
            if (!parseSize(rest, options.maxMessageSize))
            {
                error = "--maxmessagesize= must be a positive number of bytes";
                return false;
            }
        }
        else if (arg == "--version")
            options.displayVersion = true;
        else if (arg == "--nocaps")
            options.noCaps = true;
        else if (arg == "--noseccomp")
            options.noSeccomp = true;
        else if (arg == "--disable-zorv-user-checking")
            options.checkZorvUser = false;
        else
            options.unknown.push_back(arg);
    }

    if (options.masterLocation.empty())
    {
        error = "--masterport= is required";
        return false;
    }
    if (options.childRoot.empty())
    {
        error = "--childroot= is required";
        return false;
    }
    // Kit::makeJail() joins this name to the jail path: an absolute name would replace that path,
    // ".." would leave the jail, and "." would be the jail itself.
    if (options.cvSubPath.empty() || options.cvSubPath.find('/') != std::string::npos ||
        options.cvSubPath == "." || options.cvSubPath == "..")
    {
        error = "--cvsubpath= must be a plain directory name";
        return false;
    }
    return true;
}
