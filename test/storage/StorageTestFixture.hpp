// Storage settings for one test: the built-in defaults under the test's own values, read by
// StorageBase::initialize as start-up does; the settings are put back afterwards.
#pragma once

#include <map>
#include <string>

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>

#include "Authorization.hpp"
#include "ConfigLayers.hpp"
#include "Storage.hpp"
#include "ZORVWSD.hpp"

#include "LockContext.hpp"

/// Local storage never reads the lock context it is handed.
inline LockContext& unusedLockContext()
{
    static LockContext context;
    return context;
}

inline const Authorization& noCredentials()
{
    static const Authorization none(Authorization::Type::NONE, std::string());
    return none;
}

class StorageSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::SSLPrivateKeyPassword.clear();
    }

    void TearDown() override
    {
        configure({ { "ssl.enable", "false" } });
        ZORVWSD::SSLPrivateKeyPassword.clear();
    }

    /// The defaults, with the values given over them, read by initialize. TLS is off unless
    /// asked for: the built-in certificate paths do not exist here.
    static void configure(std::map<std::string, std::string> values)
    {
        values.emplace("ssl.enable", "false");
        Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
        ConfigLayers::addDefaults(*config);
        ConfigLayers::addOverrides(*config, values);
        StorageBase::initialize(*config);
    }
};
