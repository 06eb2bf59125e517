// The converter client: reads its own command line, plans an output for each file and has
// worker threads convert slices of the files through the server.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include <Poco/URI.h>
#include <Poco/Util/Application.h>

#include "ThreadCheck.hpp"

/// One file to convert and the path its converted document goes to.
// Thread: any; a value.
struct Conversion
{
    std::string input;
    std::string output;
};

// Thread: the main thread owns it. The settings are fixed before the first worker starts and
// are only read afterwards; _failures is atomic; standard error is guarded by _reportMutex.
class Tool : public Poco::Util::Application
{
public:
    /// The exit status when any file was not converted.
    static constexpr int ExitSomeFailed = 1;

    unsigned workerCount() const { return _workerCount; }
    const Poco::URI& serverUri() const { return _serverUri; }
    bool useTls() const { return _serverUri.getScheme() == "https"; }
    const std::string& destinationFormat() const { return _format; }
    /// An output file's mode: what a new file gets under the process's umask.
    mode_t outputMode() const { return _outputMode; }

    /// Counts a file that was not converted.
    void countFailure() { ++_failures; }

    /// Writes the line and a line feed to standard error; lines of several workers never mix.
    void report(const std::string& line) const;

protected:
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

private:
    void displayHelp() const;

    /// The process-wide TLS client settings, made once before the workers start.
    void setUpTls();

    /// The conversions of the files, in order. A file that names no file, or whose output
    /// another file of the list already goes to, is refused and counted as failed.
    std::vector<Conversion> plan(const std::vector<std::string>& files);

    /// Runs the conversions on at most workerCount threads, in contiguous slices.
    void convert(const std::vector<Conversion>& conversions);

    ThreadChecker _owner;
    unsigned _workerCount = 4;
    std::string _serverUriText = "https://127.0.0.1:9980";
    std::string _format = "txt";
    std::string _directory = ".";
    bool _checkCertificate = true;
    bool _helpShown = false;
    mode_t _outputMode = 0644;
    Poco::URI _serverUri;
    std::atomic<unsigned> _failures{ 0 };
    mutable std::mutex _reportMutex;
};
