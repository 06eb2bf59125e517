// Parts of a state report written by the threads that own the state, collected with a deadline:
// no thread reads another's sockets, and a blocked thread cannot stall the report.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

class SocketPoll;

namespace StateReport
{
using Clock = std::chrono::steady_clock;
using Writer = std::function<void(std::ostream&)>;

/// What one owner writes, once it has.
// Thread: the collecting thread; a value.
struct Part
{
    std::string owner;
    std::future<std::string> text;
};

/// How long the report waits for all owners together.
constexpr std::chrono::milliseconds AnswerLimit{ 2000 };

/// Has the writer run on the poll's thread: posted to a live poll, at once on the poll's own
/// thread or for a poll whose thread does not run.
Part ask(SocketPoll& poll, Writer writer);

/// The part's text, or the line saying its owner did not answer by the deadline.
std::string collect(Part& part, Clock::time_point deadline);

/// The line written for an owner that did not answer.
std::string noAnswerLine(const std::string& owner);
} // namespace StateReport
