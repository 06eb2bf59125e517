// The system's own exceptions: catch a base class to take a whole category.
#pragma once

#include <stdexcept>
#include <string>

/// Base of every exception of the system; thrown only through a subclass.
// Thread: any; a value.
class ZorvException : public std::runtime_error
{
public:
    explicit ZorvException(const std::string& message)
        : std::runtime_error(message)
    {
    }
};

/// A client request is malformed or not allowed.
// Thread: any; a value.
class BadRequestException : public ZorvException
{
public:
    explicit BadRequestException(const std::string& message)
        : ZorvException(message)
    {
    }
};

/// A request or message has an argument that is missing or out of range.
// Thread: any; a value.
class BadArgumentException : public BadRequestException
{
public:
    explicit BadArgumentException(const std::string& message)
        : BadRequestException(message)
    {
    }
};

/// The server cannot take the request now (at a limit, or shutting down).
// Thread: any; a value.
class ServiceUnavailableException : public ZorvException
{
public:
    explicit ServiceUnavailableException(const std::string& message)
        : ZorvException(message)
    {
    }
};

/// Data (a message, a key, a document part) could not be parsed.
// Thread: any; a value.
class ParseError : public ZorvException
{
public:
    explicit ParseError(const std::string& message)
        : ZorvException(message)
    {
    }
};
