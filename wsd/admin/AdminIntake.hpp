// How an admin connection reads a message as a command line, and how its lines are shown in
// the log: commands and answers that carry passwords, tokens or configuration values are
// written by their first word only.
#pragma once

#include <string>
#include <vector>

#include "StringVector.hpp"

namespace AdminIntake
{
/// The payload up to its first newline.
std::string commandLine(const std::vector<char>& payload);

/// The line's words: blanks separate, runs of them count as one.
StringVector tokens(const std::string& line);

/// A received command line or a sent text as a log line may show it.
std::string loggable(const std::string& text);
} // namespace AdminIntake
