// Facts about the running process, its threads and its machine.
#pragma once

#include <string>

namespace Util
{
/// The calling thread's kernel id, asked once per thread.
long getThreadId();
/// The calling thread's cached name (at most 31 characters).
const char* getThreadName();
/// Caches the name and sets the kernel's thread name (first 15 characters).
void setThreadName(const std::string& name);
} // namespace Util
