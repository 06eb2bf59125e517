// A broker whose thread never runs, with a scripted storage and sessions loaded through it: the
// saves, uploads and lock requests of the broker are checked against what the storage saw and
// what each client was sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/RecordingProtocol.hpp"
#include "../support/TempDir.hpp"

#include "Authorization.hpp"
#include "BrokerSettings.hpp"
#include "ConfigLayers.hpp"
#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "LockContext.hpp"
#include "RequestDetails.hpp"
#include "Storage.hpp"
#include "ZORVWSD.hpp"

// Thread: the test's.
class ScriptedStorage final : public StorageBase
{
public:
    using Result = StorageBase::SaveResult::Result;

    explicit ScriptedStorage(const std::string& jailedPath)
        : StorageBase(Poco::URI("file:///scripted/doc.odt"), "/scripted", "/scripted")
        , _jailedPath(jailedPath)
    {
        setFileInfo(FileInfo("doc.odt", "owner", Util::StorageTime()));
    }

    std::string loadStorageFileToLocal(const Authorization&, const std::string&, LockContext&,
                                       const std::string&) override
    {
        setRootFilePath(_jailedPath);
        setLoaded(true);
        return _jailedPath;
    }

    SaveResult saveLocalFileToStorage(const Authorization& auth, const std::string&,
                                      LockContext&, const std::string&, const std::string&,
                                      bool) override
    {
        uploads.push_back(tokenOf(auth));
        uploadFlags.push_back({ isAutosave(), isExitSave(), getForceSave() });
        std::ifstream in(_jailedPath, std::ios::binary);
        uploadedBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (throwOnUpload)
            throw std::runtime_error("storage went away");
        SaveResult result(Result::OK);
        if (!saveAnswers.empty())
        {
            result.setResult(saveAnswers.front());
            saveAnswers.pop_front();
        }
        result.setErrorMsg(errorBody);
        result.setSaveAsResult(newName, newUrl);
        return result;
    }

    bool updateLockState(const Authorization& auth, const std::string&, LockContext& lockCtx,
                         bool lock) override
    {
        lockRequests.push_back(std::string(lock ? "lock " : "unlock ") + tokenOf(auth));
        if (throwOnLock)
            throw std::runtime_error("host went away");
        lockCtx.setLockFailureReason(std::string());
        bool granted = true;
        if (!lockAnswers.empty())
        {
            granted = lockAnswers.front();
            lockAnswers.pop_front();
        }
        if (!granted)
        {
            lockCtx.setLockFailureReason("held by another");
            return false;
        }
        lockCtx.initSupportsLocks();
        lockCtx.setLocked(lock, lockTime);
        return true;
    }

    /// The access token that carried a request.
    static std::string tokenOf(const Authorization& auth)
    {
        Poco::URI uri("http://host/x");
        if (auth.getType() == Authorization::Type::TOKEN)
            auth.authorizeURI(uri);
        for (const auto& pair : uri.getQueryParameters())
        {
            if (pair.first == "access_token")
                return pair.second;
        }
        return std::string();
    }

    struct Flags
    {
        bool autosave;
        bool exitSave;
        bool force;
    };

    /// The next answers of uploads; OK once they are used up.
    std::deque<Result> saveAnswers;
    std::string errorBody;
    /// The name and URL a save-as or rename answers with.
    std::string newName;
    std::string newUrl;
    bool throwOnUpload = false;
    std::vector<std::string> uploads;
    std::vector<Flags> uploadFlags;
    std::string uploadedBytes;
    std::deque<bool> lockAnswers;
    bool throwOnLock = false;
    std::vector<std::string> lockRequests;
    std::chrono::steady_clock::time_point lockTime = std::chrono::steady_clock::now();

private:
    const std::string _jailedPath;
};

/// The broker's own steps for the tests: a kit that is always alive, the clock of the
/// decisions, the end of the thread.
// Thread: the test's (its own thread never runs).
class SaveBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;
    using DocumentBroker::autoSave;
    using DocumentBroker::checkTurn;
    using DocumentBroker::startTimers;
    using DocumentBroker::uploadUnstoredSave;

    bool isKitAlive() const override { return kitAlive; }

    bool kitAlive = true;
};

class DocumentBrokerSaveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::EditFileExtensions = { "odt" };
        savedPlugins = ZORVWSD::PluginConfigurations;
        ZORVWSD::PluginConfigurations.clear();
        BrokerSettings::setUploadRetryPauseForTest(std::chrono::milliseconds(0));
        BrokerSettings::setRecoveryPathForTest(dir.path() + "/recovery");
        BrokerSettings::setAlwaysSaveOnExitForTest(false);
        writeJailed("first");
        open();
    }

    void TearDown() override
    {
        disposeSessions();
        ZORVWSD::PluginConfigurations = savedPlugins;
        BrokerSettings::setSaveDurationsForTest(std::chrono::seconds(30), std::chrono::seconds(300));
        BrokerSettings::setIdleTimeoutSecsForTest(3600);
    }

    void disposeSessions()
    {
        for (const std::weak_ptr<ClientSession>& weak : made)
        {
            if (const std::shared_ptr<ClientSession> session = weak.lock())
                session->dispose();
        }
        made.clear();
        protocols.clear();
    }

    /// A fresh broker on the scripted storage, the document loaded by one writable session.
    void open()
    {
        disposeSessions();
        broker = std::make_shared<SaveBroker>(DocumentBroker::ChildType::Interactive, "save",
                                              Poco::URI("file:///scripted/doc.odt"), "save");
        auto owned = std::make_unique<ScriptedStorage>(jailedPath());
        storage = owned.get();
        broker->setStorageForTest(std::move(owned));
        broker->startTimers(std::chrono::steady_clock::now());
        admit("s1");
        broker->setLoaded();
    }

    /// Another session, loaded and live.
    std::shared_ptr<ClientSession> admit(const std::string& id, bool readOnly = false)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost("example.com:9980");
        const RequestDetails details(request, "");
        lastProtocol = std::make_shared<RecordingProtocol>();
        auto session = std::make_shared<ClientSession>(
            lastProtocol, id, broker,
            Poco::URI("file:///scripted/doc.odt?access_token=token-" + id), readOnly, details);
        session->construct();
        made.push_back(session);
        broker->addSession(session);
        session->setState(ClientSession::SessionState::LIVE);
        protocols[id] = lastProtocol;
        lastProtocol->frames.clear();
        return session;
    }

    /// What the session's client received since the last call.
    std::vector<std::string> sent(const std::string& id)
    {
        for (const auto& weak : made)
        {
            const auto session = weak.lock();
            if (session && session->getId() == id)
            {
                while (session->hasQueuedMessages())
                    session->writeQueuedMessages();
            }
        }
        std::vector<std::string> texts;
        for (const auto& frame : protocols[id]->frames)
            texts.push_back(frame.data);
        protocols[id]->frames.clear();
        return texts;
    }

    static bool has(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::string jailedPath() const { return dir.path() + "/jailed.odt"; }

    void writeJailed(const std::string& bytes)
    {
        std::ofstream(jailedPath(), std::ios::binary | std::ios::trunc) << bytes;
    }

    static std::string saveResult(bool success, const std::string& result,
                                  const std::string& error = std::string())
    {
        return std::string("commandresult: { \"command\": \"save\", \"success\": ") +
               (success ? "true" : "false") + ", \"result\": \"" + result +
               "\", \"errorMsg\": \"" + error + "\"}";
    }

    TempDir dir;
    std::shared_ptr<SaveBroker> broker;
    ScriptedStorage* storage = nullptr;
    std::shared_ptr<RecordingProtocol> lastProtocol;
    std::map<std::string, std::shared_ptr<RecordingProtocol>> protocols;
    std::vector<std::weak_ptr<ClientSession>> made;
    ConfigLayers::PluginConfigSet savedPlugins;
};
