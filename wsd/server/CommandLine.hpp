// The server's command-line options and what each one does.
#pragma once

#include <map>
#include <string>

#include <Poco/Util/OptionSet.h>

namespace CommandLine
{
/// What the application must do after an option was applied.
enum class Action
{
    Continue,
    DisplayHelp,
    DisplayVersionHash
};

/// Adds the server's own options, after the framework's.
void defineOptions(Poco::Util::OptionSet& options);

/// Applies one option to the server settings and to the configuration overrides.
/// Throws std::invalid_argument for a port argument that is not a number.
Action handleOption(const std::string& name, const std::string& value,
                    std::map<std::string, std::string>& overrides);

/// A decimal number with optional leading blanks and sign; text after the digits is ignored.
/// Throws std::invalid_argument when there is no number or it does not fit an int.
int parsePortNumber(const std::string& text);

/// The build's commit hash.
std::string getVersionHash();
} // namespace CommandLine
