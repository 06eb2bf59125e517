// The process-wide map of live client sessions by id: weak references, one mutex held only for
// a single update, and an entry is erased only by the session it names.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class ClientSession;

// Thread: any; the map is guarded by its mutex, held for nothing but one update or read.
namespace ClientSessionMap
{
/// Sets the entry of id to session, replacing that of an earlier session with the same id.
void add(const std::string& id, const std::shared_ptr<ClientSession>& session);
/// Erases the entry of id when it is session's: a newer session of the same id keeps its own.
void remove(const std::string& id, const ClientSession* session);
/// The session of id while it lives, else null.
std::shared_ptr<ClientSession> find(const std::string& id);
std::size_t size();
} // namespace ClientSessionMap
