/*
 * Turns the command line into a list of conversions and spreads them over worker threads. main
 * reads the options through handleOption, parses the server address, sets up TLS when its scheme
 * asks for it, and then passes the result of plan to convert. Settings are written before the
 * first thread starts, so workers read them without a lock. What workers do share for writing is
 * the failure counter and standard error. The counter decides the exit status once convert has
 * joined its threads.
 */
#include "Tool.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/KeyConsoleHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Util/OptionSet.h>

#include "Worker.hpp"

namespace
{
const char* const CipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

/// The file name without its directories and its last extension; a leading dot starts no
/// extension.
std::string baseName(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    // "in/report.tar.gz" becomes "report.tar", ".profile" stays as it is, and "in/" becomes empty,
    // which plan refuses.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
} // namespace

void Tool::report(const std::string& line) const
{
    // Held until the flush, so text, line feed and flush of one line stay together. The mutex is
    // mutable, which lets this const method lock it.
    std::lock_guard<std::mutex> lock(_reportMutex);
    std::cerr << line << '\n' << std::flush;
}

void Tool::defineOptions(Poco::Util::OptionSet& options)
{
    Application::defineOptions(options);
    // The options are read by main: those of the engine's converter command line must pass.
    stopOptionsProcessing();
}

// Stores one option, its dashes already removed by main. A name that matches no branch is ignored,
// so converter options without a meaning here pass through. A repeated option overrides the
// earlier one.
void Tool::handleOption(const std::string& name, const std::string& value)
{
    _owner.check("Tool::handleOption");
    if (name == "help")
    {
        displayHelp();
        _helpShown = true;
    }
    else if (name == "extension" || name == "convert-to")
        _format = value;
    else if (name == "outdir")
        _directory = value.empty() ? "." : value;
    else if (name == "parallelism")
    {
        int count = 0;
        try
        {
            count = std::stoi(value);
        }
        catch (const std::logic_error&)
        {
            // std::logic_error covers both failures of stoi: text that does not begin with a
            // number and a number too large for an int.
            throw Poco::InvalidArgumentException(
                "--parallelism takes a decimal number of threads, not", value);
        }
        // Zero and negative counts become 1; convert divides by this value, so it must not be 0.
        _workerCount = count < 1 ? 1 : static_cast<unsigned>(count);
    }
    else if (name == "server")
        _serverUriText = value;
    else if (name == "no-check-certificate")
        _checkCertificate = false;
}

int Tool::main(const std::vector<std::string>& args)
{
    _owner.check("Tool::main");
    // Read while no worker runs: the umask can only be read by setting it.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // A umask of 027 gives 0640. Workers get the mode from here and need not touch the umask,
    // which belongs to the whole process.
    _outputMode = 0666 & ~mask;
    std::size_t next = 0;
    while (next < args.size())
    {
        const std::string& arg = args[next];
        if (!arg.empty() && arg[0] != '-')
            break;
        ++next;
        // An empty argument or a single "-" is consumed and ends the options; what follows it is
        // taken as files.
        if (arg.size() < 2)
            break;
        // One dash or two are accepted alike.
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
        std::string value;
        // "--outdir=out" is split here: the value is copied before erase cuts it off the name.
        // Without '=', convert-to and outdir take the next argument as their value, as in
        // "--outdir out", so that it is not mistaken for the first file.
        const std::size_t equals = name.find('=');
        if (equals != std::string::npos)
        {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        else if ((name == "convert-to" || name == "outdir") && next < args.size())
            value = args[next++];
        handleOption(name, value);
        if (_helpShown)
            return EXIT_OK;
    }

    const std::vector<std::string> files(args.begin() + next, args.end());
    if (files.empty())
    {
        std::cerr << "Nothing to do.\n";
        displayHelp();
        return EXIT_NOINPUT;
    }

    try
    {
        // Parsed after all options are read, so the last --server counts. useTls looks at the
        // scheme of _serverUri, so the assignment has to come before it. A malformed address or a
        // failing TLS set-up ends the run before any file is tried.
        _serverUri = Poco::URI(_serverUriText);
        if (useTls())
            setUpTls();
    }
    catch (const Poco::Exception& exc)
    {
        logger().log(exc);
        return EXIT_CONFIG;
    }

    convert(plan(files));
    // All workers are joined by now, so the count is final. It includes files that plan refused.
    return _failures > 0 ? ExitSomeFailed : EXIT_OK;
}

void Tool::displayHelp() const
{
    std::cout << "Calvera Online document converter tool.\n"
              << "Usage: " << commandName() << " [options] file...\n"
              << "Options are:\n"
              << "  --help                      Show this text\n"
              << "  --extension=format          File format to convert to\n"
              << "  --outdir=directory          Output directory for converted files\n"
              << "  --parallelism=threads       Number of simultaneous threads to use\n"
              << "  --server=uri                URI of ZORV server\n"
              << "  --no-check-certificate      Disable checking of SSL certificate\n"
              << "In addition, the options taken by the calvera command for its --convert-to\n"
              << "functionality can be used (but are ignored if irrelevant to this command)."
              << std::endl;
}

void Tool::setUpTls()
{
    _owner.check("Tool::setUpTls");
    using Poco::Net::Context;
    Poco::Net::initializeSSL();
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphrase
        = new Poco::Net::KeyConsoleHandler(false);
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> invalid;
    Context::Ptr context;
    if (_checkCertificate)
    {
        // The system's CAs and the host name, on loopback too. A failing certificate is
        // refused: the TLS layer's default handler would ask on the console and hold the worker.
        invalid = new Poco::Net::RejectCertificateHandler(false);
        context = new Context(Context::CLIENT_USE, "", "", "", Context::VERIFY_STRICT, 9, true,
                              CipherList);
    }
    else
    {
        invalid = new Poco::Net::AcceptCertificateHandler(false);
        context = new Context(Context::CLIENT_USE, "", "", "", Context::VERIFY_RELAXED, 9, false,
                              CipherList);
        // Any certificate means any name in it too.
        context->enableExtendedCertificateVerification(false);
    }
    // Workers create their HTTPS sessions without a context of their own and so use this default
    // one; it must be in place before the first of them connects.
    Poco::Net::SSLManager::instance().initializeClient(passphrase, invalid, context);
}

std::vector<Conversion> Tool::plan(const std::vector<std::string>& files)
{
    _owner.check("Tool::plan");
    std::vector<Conversion> conversions;
    // Two workers never write one file: the first input keeps an output.
    std::map<std::string, std::string> inputOfOutput;
    for (const std::string& file : files)
    {
        // Directories are dropped, so inputs from different places can meet in one output: with
        // the default settings "a/x.odt" and "b/x.doc" both lead to "./x.txt", and the second is
        // refused.
        const std::string base = baseName(file);
        if (base.empty())
        {
            report("Refused " + file + ": it names no file");
            countFailure();
            continue;
        }
        const std::string output = _directory + '/' + base + '.' + _format;
        // emplace leaves an existing entry alone, so on a clash known still points to the earlier
        // input, which the message names.
        const auto [known, fresh] = inputOfOutput.emplace(output, file);
        if (!fresh)
        {
            report("Refused " + file + ": its output " + output + " is the output of "
                   + known->second);
            countFailure();
            continue;
        }
        conversions.push_back({ file, output });
    }
    return conversions;
}

void Tool::convert(const std::vector<Conversion>& conversions)
{
    _owner.check("Tool::convert");
    // Happens when plan refused every file; those failures are already counted.
    if (conversions.empty())
        return;
    // Rounds up, so the slices never outnumber the workers: 10 files for 4 workers give (10 + 3) /
    // 4 = 3 and slices of 3, 3, 3 and 1. Five files give slices of 2, 2 and 1, hence three
    // threads.
    const std::size_t chunk = (conversions.size() + _workerCount - 1) / _workerCount;
    std::vector<std::thread> threads;
    for (std::size_t first = 0; first < conversions.size(); first += chunk)
    {
        const auto from = conversions.begin() + first;
        // The last slice may be shorter than a chunk; min keeps its end within the list.
        std::vector<Conversion> slice(from, from + std::min(chunk, conversions.size() - first));
        try
        {
            // The lambda captures a copy of the slice, so the original is still there for the
            // catch block to count. mutable lets the thread move its copy into the Worker.
            threads.emplace_back(
                [this, slice]() mutable
                {
                    Worker worker(*this, std::move(slice));
                    worker.run();
                });
        }
        catch (const std::system_error& exc)
        {
            // The files of this slice count as failed, and the loop goes on with the next slice.
            report(std::string("Cannot start a worker: ") + exc.what());
            for (std::size_t i = 0; i < slice.size(); ++i)
                countFailure();
        }
    }
    // Joining is required: destroying a std::thread that is still joinable terminates the program,
    // and the workers use this Tool until they finish.
    for (std::thread& thread : threads)
        thread.join();
}
