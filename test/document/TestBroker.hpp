// Brokers for tests: a local document under the given key.
#pragma once

#include <memory>
#include <string>

#include <Poco/URI.h>

#include "DocumentBroker.hpp"

namespace testsupport
{
template <typename Broker = DocumentBroker>
std::shared_ptr<Broker> makeBroker(const std::string& key)
{
    return std::make_shared<Broker>(DocumentBroker::ChildType::Interactive, key,
                                    Poco::URI("file:///tmp/" + key), key);
}
} // namespace testsupport
