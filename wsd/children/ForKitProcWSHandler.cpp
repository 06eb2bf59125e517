#include "ForKitProcWSHandler.hpp"

#include <atomic>
#include <cctype>
#include <climits>

#include "Admin.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "StringVector.hpp"

namespace
{
/// What this connection reported, for its tests; the admin console keeps the metric.
std::atomic<int> SegFaultCount{ 0 };
} // namespace

ForKitProcWSHandler::~ForKitProcWSHandler() = default;

bool ForKitProcWSHandler::parseSegFaultCount(const std::string& token, int& count)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    if (i >= token.size() || !std::isdigit(static_cast<unsigned char>(token[i])))
        return false;

    long long value = 0;
    for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i)
    {
        value = value * 10 + (token[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value < 0 || value > INT_MAX)
        return false;
    count = static_cast<int>(value);
    return true;
}

int ForKitProcWSHandler::getSegFaultCount()
{
    return SegFaultCount;
}

void ForKitProcWSHandler::handleMessage(const std::vector<char>& data)
{
    assertSocketThread();
    const std::string text(data.begin(), data.end());
    LOG_TRC("ForKitProcWSHandler: handling incoming ["
            << Util::loggableMessage(text) << "].");

    const std::string firstLine = text.substr(0, text.find('\n'));
    const StringVector tokens = Util::tokenize(firstLine);
    const std::string command = tokens.size() > 0 ? tokens[0] : std::string();

    if (command == "segfaultcount")
    {
        int count = 0;
        if (tokens.size() < 2 || !parseSegFaultCount(tokens[1], count))
        {
            LOG_WRN("Invalid 'segfaultcount' message received.");
            return;
        }
        SegFaultCount += count;
        Admin::instance().addSegFaultCount(static_cast<unsigned>(count));
        LOG_INF(count << " sorvanekit processes crashed with segmentation fault.");
        return;
    }

    LOG_ERR("ForKitProcWSHandler: unknown command: " << command);
}
