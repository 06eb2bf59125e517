// Log records on standard error, each one whole: formatted into one buffer, written at once.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

namespace Log
{
/// Writes the text to standard error with one write(2), under the process's console lock, so
/// that no other writer of this process puts anything between its bytes (another write
/// follows only after a partial write). Any thread; not for signal handlers (it locks).
void writeConsole(std::string_view text);

/// The console channel of the logger: the library's console channel (with colours or
/// without) formats each record, colour codes and newline included, into a buffer, and the
/// record goes out through writeConsole. The library channel writing straight to the stream
/// made one write for the text and another for the newline, between which another thread's
/// line could land. Any thread logs through it; _mutex guards _formatted and _format.
class ConsoleChannel : public Poco::Channel
{
public:
    explicit ConsoleChannel(bool withColor);

    bool withColor() const { return _withColor; }

    void log(const Poco::Message& msg) override;
    /// The library channel's properties ("traceColor", "enableColors", ...).
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

protected:
    ~ConsoleChannel() override;

private:
    const bool _withColor;
    mutable std::mutex _mutex;
    std::ostringstream _formatted;
    /// Writes into _formatted, so it is declared after it.
    Poco::AutoPtr<Poco::Channel> _format;
};
} // namespace Log
