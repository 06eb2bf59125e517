// Failures of a storage that stop a document from loading.
#pragma once

#include "Exceptions.hpp"

/// The storage or its host refuses the request.
// Thread: any; a value.
class UnauthorizedRequestException : public ZorvException
{
public:
    explicit UnauthorizedRequestException(const std::string& message)
        : ZorvException(message)
    {
    }
};

/// Not enough disk space for the local copy of a document.
// Thread: any; a value.
class StorageSpaceLowException : public ZorvException
{
public:
    explicit StorageSpaceLowException(const std::string& message)
        : ZorvException(message)
    {
    }
};

/// The WOPI host answered with an unexpected status.
// Thread: any; a value.
class StorageConnectionException : public ZorvException
{
public:
    explicit StorageConnectionException(const std::string& message)
        : ZorvException(message)
    {
    }
};
