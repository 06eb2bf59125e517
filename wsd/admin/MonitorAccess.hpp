// What a monitor connection may do: a monitor reached without TLS on another host could be
// anyone on the path, so it gets the monitoring commands only.
#pragma once

#include <string>

#include <sys/socket.h>

namespace MonitorAccess
{
/// An address of this host's loopback: 127.0.0.0/8, ::1 or 127.x mapped into IPv6.
bool isLoopback(const struct sockaddr* address, socklen_t length);

/// The commands that read the console's figures or manage subscriptions, and change nothing.
bool isMonitoringCommand(const std::string& word);
} // namespace MonitorAccess
