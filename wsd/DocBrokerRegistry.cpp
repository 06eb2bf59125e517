#include "DocBrokerRegistry.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "DocumentBroker.hpp"
#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "ZORVWSD.hpp"

std::map<std::string, std::shared_ptr<DocumentBroker>> DocBrokers;
std::mutex DocBrokersMutex;

std::unordered_set<std::string> ZORVWSD::EditFileExtensions;
std::unordered_set<std::string> ZORVWSD::ViewWithCommentsFileExtensions;

void cleanupDocBrokers()
{
    const std::size_t before = DocBrokers.size();
    for (auto it = DocBrokers.begin(); it != DocBrokers.end();)
    {
        std::shared_ptr<DocumentBroker> docBroker = it->second;
        if (docBroker->isAlive())
        {
            ++it;
            continue;
        }
        LOG_INF("Removing DocumentBroker for docKey [" << it->first << "].");
        docBroker->dispose();
        it = DocBrokers.erase(it);
    }

    if (DocBrokers.size() != before)
    {
        std::ostringstream oss;
        oss << "Have " << DocBrokers.size() << " DocBrokers after cleanup.\n";
        for (const auto& entry : DocBrokers)
            oss << "DocumentBroker [" << entry.first << "].\n";
        LOG_TRC(oss.str());
    }
}

void ZORVWSD::doHousekeeping()
{
    PrisonerPoll::instance().wakeup();
}

namespace
{
template <typename Task> void postToBroker(const std::string& docKey, Task task)
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    auto it = DocBrokers.find(docKey);
    if (it == DocBrokers.end())
        return;
    // The task waits in the broker's own poll: holding the broker strongly there would keep it
    // for ever when its thread never runs the task.
    std::weak_ptr<DocumentBroker> weakBroker = it->second;
    it->second->addCallback(
        [weakBroker, task]()
        {
            if (std::shared_ptr<DocumentBroker> docBroker = weakBroker.lock())
                task(*docBroker);
        });
}

std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

void ZORVWSD::closeDocument(const std::string& docKey, const std::string& message)
{
    postToBroker(docKey, [message](DocumentBroker& docBroker) { docBroker.closeDocument(message); });
}

void ZORVWSD::autoSave(const std::string& docKey)
{
    postToBroker(docKey, [](DocumentBroker& docBroker) { docBroker.autoSave(true, true); });
}

std::vector<std::shared_ptr<DocumentBroker>> ZORVWSD::getBrokersTestOnly()
{
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    brokers.reserve(DocBrokers.size());
    for (const auto& entry : DocBrokers)
        brokers.push_back(entry.second);
    return brokers;
}

bool ZORVWSD::IsViewFileExtension(const std::string& extension)
{
    return EditFileExtensions.count(toLower(extension)) == 0;
}

bool ZORVWSD::IsViewWithCommentsFileExtension(const std::string& extension)
{
    return ViewWithCommentsFileExtensions.count(toLower(extension)) != 0;
}
