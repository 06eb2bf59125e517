/*
 * Has the owners write their own parts of a report and hands each text back through a future, on
 * which the collecting thread waits until a deadline. Ask all owners before collecting from any:
 * the parts are then written side by side and can share one deadline.
 */
#include "StateReport.hpp"

#include <memory>
#include <sstream>

#include "Log.hpp"
#include "SocketPoll.hpp"

namespace StateReport
{
namespace
{
std::string write(const Writer& writer)
{
    std::ostringstream oss;
    writer(oss);
    return oss.str();
}
} // namespace

Part ask(SocketPoll& poll, Writer writer)
{
    Part part;
    part.owner = poll.name();
    if (!poll.isAlive() || poll.isPollThread())
    {
        std::promise<std::string> now;
        part.text = now.get_future();
        now.set_value(write(writer));
        return part;
    }

    // Shared with the callback, which may run after the report gave up on it.
    auto promise = std::make_shared<std::promise<std::string>>();
    part.text = promise->get_future();
    poll.addCallback([promise, writer]() { promise->set_value(write(writer)); });
    return part;
}

std::string collect(Part& part, Clock::time_point deadline)
{
    if (part.text.valid() && part.text.wait_until(deadline) == std::future_status::ready)
    {
        try
        {
            // Taking the text empties the future, so collecting the same part again gives the
            // no-answer line.
            return part.text.get();
        }
        catch (const std::exception& exc)
        {
            // Dropped unrun: the poll ended first.
            LOG_DBG("State of [" << part.owner << "] not written: " << exc.what());
        }
    }
    return noAnswerLine(part.owner);
}

std::string noAnswerLine(const std::string& owner)
{
    return "\t[" + owner + "] did not answer.\n";
}
} // namespace StateReport
