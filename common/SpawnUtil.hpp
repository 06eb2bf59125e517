// Starting outside programs as children of the server.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "StringVector.hpp"

namespace Util
{
/// Starts cmd (searched in PATH when it has no '/') with cmd as argument zero and each token
/// of args as one further argument, with no shell in between. The child inherits the
/// environment and descriptors 0-2 only, plus those named in fdsToKeep. When stdInput is
/// given, the child reads a pipe as its standard input and *stdInput receives the pipe's
/// non-blocking write end. Returns the child's pid at once; reaping it is the caller's
/// business. A program that cannot be executed makes the child exit with 42.
/// With ProcessGroup::OwnSession the child starts a session (and process group) of its own,
/// so a terminal's signals (Ctrl+C) and a signal to the caller's group reach it no more.
/// Throws Poco::SystemException when the pipe cannot be made or fork fails.
enum class ProcessGroup
{
    Inherit,
    OwnSession
};
int spawnProcess(const std::string& cmd, const StringVector& args,
                 const std::vector<int>* fdsToKeep = nullptr, int* stdInput = nullptr,
                 ProcessGroup group = ProcessGroup::Inherit);

/// All that spawnProcess can give a child besides its arguments.
// Thread: any; a value.
struct SpawnOptions
{
    const std::vector<int>* fdsToKeep = nullptr;
    int* stdInput = nullptr;
    ProcessGroup group = ProcessGroup::Inherit;
    /// The child's current directory, entered between fork and exec, so the caller's own
    /// stays as it is; empty keeps the caller's. One that cannot be entered makes the child
    /// write the reason to its standard error and exit with 42.
    std::string workDir;
    /// When given, the child's standard output (and, with outputErrors, its standard error)
    /// is a pipe and *output receives its blocking read end, which the caller closes.
    int* output = nullptr;
    bool outputErrors = true;
};
int spawnProcess(const std::string& cmd, const StringVector& args, const SpawnOptions& options);

/// How a timed wait for a child ended.
enum class ChildWait
{
    Ended,  ///< it ended by itself
    Killed, ///< it ran past the limit: killed with SIGKILL and reaped
    Lost    ///< it cannot be waited for (not our child, or reaped elsewhere)
};
/// Waits for the child pid, looking every tick, for at most limit; status receives its wait
/// status unless the child is lost.
ChildWait waitForChild(int pid, std::chrono::milliseconds limit, int& status,
                       std::chrono::milliseconds tick = std::chrono::milliseconds(10));
} // namespace Util
