// Authentication of admin logins; only what the end of the process needs so far.
#pragma once

class JWTAuth
{
public:
    /// Releases the process-wide signing key (there is none until tokens are issued).
    static void cleanup();
};
