#include "PreFilter.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <Poco/Exception.h>
#include <Poco/String.h>

#include "Log.hpp"
#include "SpawnUtil.hpp"
#include "StringVector.hpp"

namespace
{
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::size_t pos = 0;
    while (pos < line.size())
    {
        const std::size_t start = line.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = line.size();
        result.push_back(line.substr(start, end - start));
        pos = end;
    }
    return result;
}

struct Place
{
    std::size_t word = std::string::npos;
    std::size_t offset = std::string::npos;
};

Place find(const std::vector<std::string>& argv, const std::string& needle)
{
    for (std::size_t i = 0; i < argv.size(); ++i)
    {
        const std::size_t at = argv[i].find(needle);
        if (at != std::string::npos)
            return Place{ i, at };
    }
    return Place{};
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

namespace PreFilter
{
std::vector<std::string> arguments(const std::string& commandLine, const std::string& input,
                                   const std::string& output)
{
    static const std::string InputMark = "@INPUT";
    static const std::string OutputMark = "@OUTPUT@";
    std::vector<std::string> argv = words(commandLine);
    const Place in = find(argv, InputMark);
    const Place out = find(argv, OutputMark);
    if (in.word == std::string::npos || out.word == std::string::npos)
        return {};
    // Both were found in the configured words; replace the later one first so that the
    // earlier offset stays valid when both share a word.
    const bool outputFirst = out.word > in.word || (out.word == in.word && out.offset > in.offset);
    if (outputFirst)
    {
        argv[out.word].replace(out.offset, OutputMark.size(), output);
        argv[in.word].replace(in.offset, InputMark.size(), input);
    }
    else
    {
        argv[in.word].replace(in.offset, InputMark.size(), input);
        argv[out.word].replace(out.offset, OutputMark.size(), output);
    }
    return argv;
}

bool matches(const std::string& path, const std::string& extension)
{
    const std::size_t tail = extension.size() + 1;
    if (path.size() <= tail)
        return false;
    return Poco::icompare(path.substr(path.size() - tail), "." + extension) == 0;
}

bool run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
         std::string& failure)
{
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    const int pid = Util::spawnProcess(argv[0], Util::toStringVector(args));
    int status = 0;
    if (Util::waitForChild(pid, limit, status, std::chrono::milliseconds(5))
        != Util::ChildWait::Ended)
    {
        failure = "not finished in time";
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    failure = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    return false;
}

bool readRule(const Poco::Util::AbstractConfiguration& config, Rule& rule)
{
    if (!config.has("prefilter.extension") || !config.has("prefilter.newextension") ||
        !config.has("prefilter.commandline"))
        return false;
    rule.extension = config.getString("prefilter.extension");
    rule.newExtension = config.getString("prefilter.newextension");
    rule.commandLine = config.getString("prefilter.commandline");
    return true;
}

Outcome applyRule(const Rule& rule, const std::string& inputPath,
                  std::chrono::milliseconds limit, std::string& outputPath)
{
    const std::string output = inputPath + '.' + rule.newExtension;
    const std::vector<std::string> argv = arguments(rule.commandLine, inputPath, output);
    if (argv.empty())
        return Outcome::NotApplied;
    std::string failure;
    try
    {
        if (!run(argv, limit, failure))
        {
            LOG_ERR("Conversion from " << rule.extension << " to " << rule.newExtension
                                       << " failed (" << failure << ").");
            return Outcome::Failed;
        }
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("Pre-filter for " << rule.extension << " not started: " << exc.displayText());
        return Outcome::NotApplied;
    }
    if (!fileExists(output))
    {
        LOG_ERR("Conversion from " << rule.extension << " to " << rule.newExtension
                                   << " failed (no output).");
        return Outcome::Failed;
    }
    outputPath = output;
    return Outcome::Converted;
}
} // namespace PreFilter
