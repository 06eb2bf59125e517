// sorvaneforkit: the development forkit. It is exec'd by the server and must stay the very
// process the server started: no forking wrapper in front of it.
#include <iostream>
#include <string>
#include <vector>

#include "DevKitSwitches.hpp"
#include "ForKit.hpp"
#include "ForKitOptions.hpp"
#include "Kit.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"

int main(int argc, char** argv)
{
    // A server gone away must end a write with EPIPE, not the forkit or its kits.
    SigUtil::ignoreBrokenPipes();
    std::vector<std::string> args(argv + 1, argv + argc);
    ForKitOptions options;
    std::string error;
    if (!ForKitOptions::parse(args, options, error))
    {
        std::cerr << "sorvaneforkit: " << error << std::endl;
        return 1;
    }

    Log::initialize("forkit", DevKitSwitches::logLevel(), false, false, {});
    // The admin console and the process list tell our processes apart by these names.
    Util::setThreadName(Kit::ForKitName);
    for (const std::string& arg : options.unknown)
        LOG_INF("ForKit: ignoring unknown argument [" << arg << "].");

    const int code = ForKit(std::move(options)).run();
    Log::shutdown();
    return code;
}
