// What the TLS context and TLS stream socket tests share: the cipher list they serve with and
// an openssl client handshake against a loopback port.
#pragma once

#include <string>

#include "../support/RunCommand.hpp"

inline const std::string DefaultCiphers = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

/// A client protocol choice and whether the server must accept it.
struct HandshakeCase
{
    const char* options;
    bool succeeds;
    const char* protocol; ///< As the client names it once connected; null when refused.
};

/// An openssl client on 127.0.0.1:port with the options, checking the server against caFile
/// and sending what the input file holds.
inline CommandResult connectTlsClient(int port, const std::string& options, const std::string& caFile,
                                      const std::string& input = "/dev/null")
{
    return runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + ' ' + options
                          + " -ign_eof -CAfile " + caFile + " -verify_return_error",
                      input);
}
