// The forkit's command line, and the limit settings it hands to its kits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Thread: the forkit's (or kit's) single thread; a value.
struct ForKitOptions
{
    std::string cvSubPath = "cv";
    std::string sysTemplate;
    std::string cvTemplate;
    std::string childRoot;
    std::string clientPort;
    std::string masterLocation;
    std::string unitLib;
    std::string ui;
    std::string pdfDpi;
    bool displayVersion = false;
    bool noCaps = false;
    bool noSeccomp = false;
    bool checkZorvUser = true;
    /// "--maxmessagesize=": the largest message a kit takes from the server.
    uint64_t maxMessageSize = uint64_t(257) * 1024 * 1024;
    /// The "--rlimits=" values: "limit_virt_mem_mb" and its kind, by name.
    std::map<std::string, long long> limits;
    /// Arguments we do not know; tolerated.
    std::vector<std::string> unknown;

    /// Reads argv[1..]; false with a reason when a required argument is missing.
    static bool parse(const std::vector<std::string>& args, ForKitOptions& options,
                      std::string& error);

    /// "name:value;name:value"; entries that are not a name and a number are skipped.
    static std::map<std::string, long long> parseLimits(const std::string& text);
};
