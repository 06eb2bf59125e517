// WOPI storages talking to the test WOPI host: the host runs for the suite, each test gets a
// fresh host state, configuration, storage client set-up and jail directory.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include "../support/TempDir.hpp"
#include "../support/WopiHost.hpp"
#include "Authorization.hpp"
#include "LockContext.hpp"
#include "WopiStorage.hpp"
#include "WopiTestApp.hpp"
#include "ZORVWSD.hpp"

// Base of the storage tests, built on a strict order: the host exists before SetUp resets it, the
// application before the storage client reads its configuration, and tear-down goes the other way.
// Tests prepare cookies and host state, then make a storage and inspect what the host recorded.
class WopiStorageTest : public ::testing::Test
{
protected:
    static constexpr const char* JailPath = "/user/docs/doc1";

    static void SetUpTestSuite() { host = std::make_unique<WopiHost>(); }
    static void TearDownTestSuite() { host.reset(); }

    void SetUp() override
    {
        host->reset();
        start({});
    }

    void TearDown() override { stop(); }

    /// The settings over the defaults: plain storage requests unless a test says otherwise.
    void start(const std::map<std::string, std::string>& extra)
    {
        std::map<std::string, std::string> settings{ { "storage.ssl.enable", "false" },
                                                     { "storage.wopi.reuse_cookies", "true" } };
        for (const auto& setting : extra)
            settings[setting.first] = setting.second;
        app = std::make_unique<WopiTestApp>(settings);
        ZORVWSD::SSLTermination.set(false);
        StorageBase::initialize(app->config());
    }

    void stop()
    {
        StorageBase::cleanup();
        app.reset();
    }

    void restart(const std::map<std::string, std::string>& extra)
    {
        // Poco allows one Application at a time, and assigning to app would construct the new one
        // before the old is destroyed, so stop() has to come first.
        stop();
        start(extra);
    }

    std::unique_ptr<WopiStorage> makeStorage(const std::string& uri)
    {
        return std::make_unique<WopiStorage>(Poco::URI(uri), jail.path(), JailPath);
    }

    /// The storage of the file with its CheckFileInfo done.
    std::unique_ptr<WopiStorage> loadedInfo(const std::string& id,
                                            const Authorization& credentials)
    {
        std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri(id));
        // Sends the cookies member as it stands, so a test must set it before calling this.
        storage->getWOPIFileInfo(credentials, cookies, lock);
        return storage;
    }

    static Poco::JSON::Object info(const std::string& name)
    {
        Poco::JSON::Object object;
        object.set("BaseFileName", name);
        object.set("OwnerId", "owner");
        object.set("UserId", "user");
        object.set("LastModifiedTime", "2024-05-06T07:08:09.123456Z");
        return object;
    }

    /// The only recorded request of the operation.
    static Poco::JSON::Object::Ptr only(const std::string& operation)
    {
        const auto records = host->requests(operation);
        // ASSERT cannot be used in a function that returns a value. After a mismatch the test goes
        // on with the first record, or with an empty object so that nothing null is dereferenced.
        EXPECT_EQ(1u, records.size()) << operation;
        return records.empty() ? Poco::JSON::Object::Ptr(new Poco::JSON::Object()) : records[0];
    }

    static std::string text(const Poco::JSON::Object::Ptr& record, const std::string& key)
    {
        // Throws when the record lacks the key, so a missing value is not mistaken for an empty
        // one.
        return record->getValue<std::string>(key);
    }

    // Outlives restart(), so files and records on the host survive a change of settings within a
    // test.
    static inline std::unique_ptr<WopiHost> host;
    std::unique_ptr<WopiTestApp> app;
    TempDir jail;
    LockContext lock;
    std::string cookies;
    const Authorization token{ Authorization::Type::TOKEN, "tok+en/1" };
    const Authorization none{ Authorization::Type::NONE, "" };
};
