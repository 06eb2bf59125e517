// Authentication of admin logins; only what the end of the process needs so far.
#pragma once

// Thread: the main thread (cleanup at the end).
class JWTAuth
{
public:
    /// Releases the process-wide signing key (there is none until tokens are issued).
    static void cleanup();
};
