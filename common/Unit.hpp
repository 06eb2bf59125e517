// Test hooks: one object per process whose virtual hooks the system calls at fixed points.
// The default objects do nothing; a hook library loaded at start-up replaces them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Session;
class StorageBase;
class StreamSocket;
class WebSocketHandler;
enum class WSOpCode : unsigned char;

namespace Poco
{
class URI;
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
namespace Util
{
class LayeredConfiguration;
} // namespace Util
} // namespace Poco

class UnitWSD;
class UnitKit;

// Thread: any; the hooks run on the thread of the event they filter. _retValue and _retValueSet
// are guarded by _retValueMutex.
class UnitBase
{
public:
    enum class UnitType
    {
        Wsd = 0,
        Kit = 1
    };

    enum class TestResult
    {
        Failed = 0,
        Ok = 1,
        TimedOut = 2
    };

    /// Exit code of a test that did not pass.
    static constexpr int FailedExitCode = 70;
    static constexpr int DefaultTimeoutMilliSeconds = 30000;

    /// The process's hook object; empty before init and after returnValue.
    static std::unique_ptr<UnitBase> Global;
    /// Path of the loaded hook library, empty when none.
    static std::string UnitLibPath;

    virtual ~UnitBase();

    /// Creates the process's hook object: from the library when a path is given.
    static bool init(UnitType type, const std::string& unitLibPath);
    static UnitBase* linkAndCreateUnit(UnitType type, const std::string& unitLibPath);
    /// A hook object made by a hook library exists.
    static bool isUnitTesting();

    /// Overwrites the exit code with the test result, if any; then the hook object is gone.
    virtual void returnValue(int& retValue);

    virtual bool filterSessionInput(Session*, const char* /*buffer*/, int /*length*/,
                                    std::unique_ptr<std::vector<char>>& /*replace*/)
    {
        return false;
    }
    virtual bool filterSendMessage(const char* /*data*/, std::size_t /*len*/, WSOpCode /*code*/,
                                   bool /*flush*/, int& /*unitReturn*/)
    {
        return false;
    }
    virtual bool filterCheckDiskSpace(const std::string& /*path*/, bool& /*newResult*/)
    {
        return false;
    }
    virtual bool filterAlertAllusers(const std::string& /*msg*/) { return false; }
    virtual bool handleHttpRequest(const Poco::Net::HTTPRequest& /*request*/,
                                   std::istream& /*message*/,
                                   std::shared_ptr<StreamSocket>& /*socket*/)
    {
        return false;
    }
    virtual void timeout();

    void setTimeout(int timeoutMilliSeconds) { _timeoutMilliSeconds = timeoutMilliSeconds; }
    int getTimeoutMilliSeconds() const { return _timeoutMilliSeconds; }

    /// Records the first result and asks the process to end.
    void exitTest(TestResult result);

    UnitType getType() const { return _type; }
    bool isLibraryLoaded() const { return _dlHandle != nullptr; }
    bool isResultSet() const { return _retValueSet; }

    static const char* toString(TestResult result);

protected:
    UnitBase();

private:
    void setHandle(void* dlHandle) { _dlHandle = dlHandle; }
    static void timeoutThread(int timeoutMilliSeconds);

    void* _dlHandle;
    /// Guards recording the result against a concurrent reader of it.
    mutable std::mutex _retValueMutex;
    std::atomic<bool> _retValueSet;
    /// Guarded by _retValueMutex.
    int _retValue;
    int _timeoutMilliSeconds;
    UnitType _type;
};

/// The server's hooks.
// Thread: any; its hooks run on the poll thread of the event (prisoner, broker, client poll).
class UnitWSD : public UnitBase
{
public:
    enum class TestRequest
    {
        Client,
        Prisoner
    };

    UnitWSD();

    /// Switches TLS and the log file off when a hook library is loaded.
    virtual void configure(Poco::Util::LayeredConfiguration& config);
    virtual void invokeTest() {}
    virtual void newChild(WebSocketHandler& /*handler*/) {}
    virtual bool createStorage(const Poco::URI& /*uri*/, const std::string& /*jailRoot*/,
                               const std::string& /*jailPath*/,
                               std::unique_ptr<StorageBase>& /*storage*/)
    {
        return false;
    }
    virtual bool filterChildMessage(const std::vector<char>& /*payload*/) { return false; }
    virtual void lookupTile(int part, int width, int height, int tilePosX, int tilePosY,
                            int tileWidth, int tileHeight, std::shared_ptr<std::vector<char>>& tile);
    virtual bool filterLoad(const std::string& /*sessionId*/, const std::string& /*jailId*/,
                            bool& /*result*/)
    {
        return false;
    }
    virtual bool isAutosave() { return false; }
    virtual bool filterClipboardAuth(const std::string& /*serverId*/, const std::string& /*tag*/)
    {
        return false;
    }
    virtual void onChildConnected(int /*pid*/, const std::string& /*sessionId*/) {}
    virtual void onAdminNotifyMessage(const std::string& /*message*/) {}
    virtual void onAdminQueryMessage(const std::string& /*message*/) {}
    virtual void onTileCacheHit(int /*part*/, int /*width*/, int /*height*/, int /*tilePosX*/,
                                int /*tilePosY*/, int /*tileWidth*/, int /*tileHeight*/)
    {
    }
    virtual void onTileCacheMiss(int /*part*/, int /*width*/, int /*height*/, int /*tilePosX*/,
                                 int /*tilePosY*/, int /*tileWidth*/, int /*tileHeight*/)
    {
    }
    virtual void onTileCacheSubscribe(int /*part*/, int /*width*/, int /*height*/,
                                      int /*tilePosX*/, int /*tilePosY*/, int /*tileWidth*/,
                                      int /*tileHeight*/)
    {
    }

    /// Offered to hook libraries; the server does nothing with it.
    void testHandleRequest(TestRequest type, Poco::Net::HTTPRequest& request,
                           Poco::Net::HTTPResponse& response);

    bool hasKitHooks() const { return _hasKitHooks; }
    void setHasKitHooks(bool hasHooks) { _hasKitHooks = hasHooks; }

    /// The process's hook object as the server's kind (null in a kit process).
    static UnitWSD* get();

private:
    bool _hasKitHooks;
};

/// The document process's hooks; the server never calls them.
// Thread: the kit's (or forkit's) single thread.
class UnitKit : public UnitBase
{
public:
    UnitKit();

    virtual void invokeForKitTest() {}
    virtual void launchedKit(int /*pid*/) {}
    virtual void postFork() {}
    virtual bool filterKitMessage(WebSocketHandler* /*handler*/, std::string& /*message*/)
    {
        return false;
    }
    virtual bool filterCvKitCallback(int /*type*/, const std::string& /*payload*/)
    {
        return false;
    }
    /// May supply an engine of its own; null keeps the real one.
    virtual void* cvk_init(const char* /*instPath*/, const char* /*userProfilePath*/)
    {
        return nullptr;
    }

    static UnitKit* get();
};

/// Entry points a hook library exports.
typedef UnitBase* (*CreateUnitHooksFunction)();
extern "C" UnitBase* unit_create_wsd();
extern "C" UnitBase* unit_create_kit();
