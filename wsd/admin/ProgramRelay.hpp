// Outside programs that an admin command runs and whose output the administrator watches:
// started in a given directory with their output and errors joined, read piece by piece while
// they run, and stopped at a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace ProgramRelay
{
/// Cuts output into pieces as it arrives: a line of at most maxBytes bytes with its newline,
/// a longer line in several pieces cut at a character boundary; each piece is valid UTF-8
/// (invalid bytes are shown as U+FFFD), as a text message must be.
// Thread: any; a value.
class Pieces
{
public:
    explicit Pieces(std::size_t maxBytes = 127)
        : _maxBytes(maxBytes)
    {
    }

    /// The pieces the bytes complete.
    std::vector<std::string> feed(const char* data, std::size_t size);
    /// The rest at the end of the output, "" when nothing is left.
    std::string finish();

private:
    std::size_t _maxBytes;
    std::string _pending;
};

/// Runs argv[0] (searched in PATH) with the further arguments, no shell, in workDir. Each
/// piece of its output is handed to onPiece at once. A program still running after limit is
/// stopped and has failed. True only when it ran and exited with status 0.
bool run(const std::vector<std::string>& argv, const std::string& workDir,
         std::chrono::seconds limit, const std::function<void(const std::string&)>& onPiece);

/// The program's whole standard output, for a listing the caller reads (its errors go to the
/// server's); false as run() is, or when the output is larger than maxBytes.
bool capture(const std::vector<std::string>& argv, const std::string& workDir,
             std::chrono::seconds limit, std::string& output,
             std::size_t maxBytes = 16 * 1024 * 1024);
} // namespace ProgramRelay
