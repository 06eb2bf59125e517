// Standard error as a stream that hands each line to the descriptor in one write: lines of
// several threads, and of other writers of the descriptor (the server's own announcements,
// signal handlers, child processes), never tear each other.
#pragma once

#include <ostream>

namespace Log
{
/// The process's stream, never destroyed (threads may log while the process ends). Each thread
/// collects its own text; a flush (std::endl) writes what the thread collected.
std::ostream& stderrLines();
} // namespace Log
