// The program a document's type is converted with before the kit loads it, named by the
// configuration directory: selected by extension, run without a shell under a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>

// Stateless; runs on the broker thread of the loading document.
namespace PreFilter
{
struct Rule
{
    std::string extension;
    std::string newExtension;
    std::string commandLine;
};

/// The command's words with the first "@INPUT" and the first "@OUTPUT@" replaced inside their
/// words; empty when either placeholder is missing.
std::vector<std::string> arguments(const std::string& commandLine, const std::string& input,
                                   const std::string& output);

/// Whether path ends in "." and the extension, in any case, with something before it.
bool matches(const std::string& path, const std::string& extension);

enum class Outcome
{
    NotApplied, ///< no rule for the document: load it as it is
    Converted,  ///< the output is there: load it
    Failed      ///< the conversion failed: the load fails
};

/// Runs argv (the program first) and waits for it at most limit; a program still running then
/// is killed. Success only on exit status 0. The child is reaped by its own pid.
bool run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
         std::string& failure);

/// Visits the rules of configs in order: the first with all three keys decides. On a match
/// the document at inputPath is converted to inputPath + "." + new extension, which must exist.
template <typename Configs>
Outcome apply(const Configs& configs, const std::string& localPath, const std::string& inputPath,
              std::chrono::milliseconds limit, std::string& outputPath, std::string& newExtension);

/// The rule of one configuration file; false when one of its keys is missing.
bool readRule(const Poco::Util::AbstractConfiguration& config, Rule& rule);
/// One rule on the document; NotApplied when the command lacks a placeholder or cannot start.
Outcome applyRule(const Rule& rule, const std::string& inputPath,
                  std::chrono::milliseconds limit, std::string& outputPath);

template <typename Configs>
Outcome apply(const Configs& configs, const std::string& localPath, const std::string& inputPath,
              std::chrono::milliseconds limit, std::string& outputPath, std::string& newExtension)
{
    for (const auto& config : configs)
    {
        Rule rule;
        if (!readRule(*config, rule))
            continue;
        if (!matches(localPath, rule.extension))
            return Outcome::NotApplied;
        const Outcome outcome = applyRule(rule, inputPath, limit, outputPath);
        if (outcome == Outcome::NotApplied)
            continue;
        newExtension = rule.newExtension;
        return outcome;
    }
    return Outcome::NotApplied;
}
} // namespace PreFilter
