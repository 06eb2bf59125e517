// One development kit process: makes its jail directory, connects back to the server with its
// smaps descriptor and serves messages until told to exit or disconnected.
#pragma once

#include <string>

#include "ForKitOptions.hpp"
#include "KitDocument.hpp"

// Thread: the kit process's single thread.
class Kit
{
public:
    /// How long a kit waits for the server's answer to its upgrade.
    static constexpr int UpgradeTimeoutMs = 30000;

    /// The process names (at most 15 bytes, what the kernel keeps): the forkit, a kit waiting
    /// for a document and a kit that holds one, by the kit's number.
    static constexpr const char* ForKitName = "forkit";
    static std::string spareName(unsigned number);
    static std::string documentName(unsigned number);

    /// number: the kit's number in its forkit, for its process name.
    Kit(const ForKitOptions& options, unsigned number);

    /// Serves in the jail jailId, made first when ownJail (else only reported); the process's
    /// exit code.
    int run(const std::string& jailId, bool ownJail);

    /// A fresh plain directory name.
    static std::string makeJailId();
    /// What the kit reports as its version: a JSON object.
    static std::string versionJson();
    /// The upgrade path and query of a new kit.
    static std::string newChildUri(const std::string& path, const std::string& jailId,
                                   const std::string& version);

    /// How the switches have the kit answer "load".
    static KitDocument::LoadBehaviour loadBehaviour();
    /// How the switches have the kit answer ".uno:Save".
    static KitDocument::SaveAnswer saveAnswer();

private:
    bool makeJail(const std::string& jailId);
    /// The kit's end: its exit code, unless the linger switch keeps it writing into its jail.
    int finish(const std::string& jailId, int code) const;

    const ForKitOptions& _options;
    const unsigned _number;
};
