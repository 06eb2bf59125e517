// Converts a slice of the files, one after another, each over a connection of its own.
#pragma once

#include <istream>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Runnable.h>

#include "ThreadCheck.hpp"
#include "Tool.hpp"

// Thread: the worker thread that made it owns it, its connections and its output files.
class Worker : public Poco::Runnable
{
public:
    Worker(Tool& tool, std::vector<Conversion> conversions);

    void run() override;

private:
    /// Whether the file was converted and its whole converted document written.
    bool convertFile(const Conversion& conversion);

    /// Copies a successful answer's body to the output; whether all of it came and was written.
    bool writeOutput(std::istream& body, const Poco::Net::HTTPResponse& response,
                     const Conversion& conversion);

    ThreadChecker _owner;
    Tool& _tool;
    std::vector<Conversion> _conversions;
};
