/*
 * Maps each id to a weak reference plus the raw address of the session that added it, so ownership
 * can still be compared after that session has expired.
 */
#include "ClientSessionMap.hpp"

#include <mutex>
#include <unordered_map>

namespace
{
// Thread: any; a value.
struct Entry
{
    std::weak_ptr<ClientSession> session;
    /// Whose entry it is; compared, never dereferenced.
    const ClientSession* owner;
};

std::mutex SessionMapMutex;
/// Guarded by SessionMapMutex.
std::unordered_map<std::string, Entry> Sessions;
} // namespace

namespace ClientSessionMap
{
void add(const std::string& id, const std::shared_ptr<ClientSession>& session)
{
    std::lock_guard<std::mutex> lock(SessionMapMutex);
    Sessions[id] = Entry{ session, session.get() };
}

void remove(const std::string& id, const ClientSession* session)
{
    std::lock_guard<std::mutex> lock(SessionMapMutex);
    const auto it = Sessions.find(id);
    // The id alone does not decide: if B has replaced A under one id, A's late removal finds B as
    // owner and leaves the entry.
    if (it != Sessions.end() && it->second.owner == session)
        Sessions.erase(it);
}

std::shared_ptr<ClientSession> find(const std::string& id)
{
    std::lock_guard<std::mutex> lock(SessionMapMutex);
    const auto it = Sessions.find(id);
    return it == Sessions.end() ? nullptr : it->second.session.lock();
}

std::size_t size()
{
    std::lock_guard<std::mutex> lock(SessionMapMutex);
    // Counts entries, so an expired session that was not removed is still included.
    return Sessions.size();
}
} // namespace ClientSessionMap
