// Addresses of abstract local sockets: a leading NUL, then the name.
#pragma once

#include <string>
#include <sys/un.h>

namespace AbstractAddress
{
/// Fills addr for the name, the rest of the path NUL; bind or connect with the full
/// sizeof(addr), as a shorter length names another socket. False when the name does not fit.
bool make(const std::string& name, struct sockaddr_un& addr);
} // namespace AbstractAddress
