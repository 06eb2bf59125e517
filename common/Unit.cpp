#include "Unit.hpp"

#include <chrono>
#include <dlfcn.h>
#include <mutex>

#include <Poco/Util/LayeredConfiguration.h>

#include "Log.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"

std::unique_ptr<UnitBase> UnitBase::Global;
std::string UnitBase::UnitLibPath;

namespace
{
std::timed_mutex TimeoutThreadMutex;
bool TimeoutThreadMutexHeld = false;
std::thread TimeoutThread;
} // namespace

UnitBase::UnitBase()
    : _dlHandle(nullptr)
    , _retValueSet(false)
    , _retValue(0)
    , _timeoutMilliSeconds(DefaultTimeoutMilliSeconds)
    , _type(UnitType::Wsd)
{
}

UnitBase::~UnitBase() = default;

const char* UnitBase::toString(TestResult result)
{
    switch (result)
    {
        case TestResult::Failed:
            return "Failed";
        case TestResult::Ok:
            return "Ok";
        case TestResult::TimedOut:
            return "TimedOut";
    }
    return nullptr;
}

UnitBase* UnitBase::linkAndCreateUnit(UnitType type, const std::string& unitLibPath)
{
    void* dlHandle = ::dlopen(unitLibPath.c_str(), RTLD_GLOBAL | RTLD_NOW);
    if (!dlHandle)
    {
        const char* error = ::dlerror();
        LOG_ERR("Failed to load " << unitLibPath << ": " << (error ? error : "unknown error"));
        return nullptr;
    }

    UnitLibPath = unitLibPath;

    const char* symbol = type == UnitType::Wsd ? "unit_create_wsd" : "unit_create_kit";
    void* entry = ::dlsym(dlHandle, symbol);
    if (!entry)
    {
        LOG_ERR("No " << symbol << " symbol in " << unitLibPath);
        return nullptr;
    }

    UnitBase* hooks = reinterpret_cast<CreateUnitHooksFunction>(entry)();
    if (hooks)
        hooks->setHandle(dlHandle);
    return hooks;
}

bool UnitBase::init(UnitType type, const std::string& unitLibPath)
{
    if (!unitLibPath.empty())
    {
        Global.reset(linkAndCreateUnit(type, unitLibPath));
        if (!Global)
            return false;

        if (type == UnitType::Kit)
        {
            TimeoutThreadMutex.lock();
            TimeoutThreadMutexHeld = true;
            TimeoutThread = std::thread(&UnitBase::timeoutThread, Global->_timeoutMilliSeconds);
        }
    }
    else if (type == UnitType::Wsd)
        Global.reset(new UnitWSD());
    else if (type == UnitType::Kit)
        Global.reset(new UnitKit());
    else if (!Global)
        return false;

    Global->_type = type;
    return true;
}

bool UnitBase::isUnitTesting() { return Global && Global->_dlHandle; }

void UnitBase::timeoutThread(int timeoutMilliSeconds)
{
    Util::setThreadName("unit timeout");

    const auto deadline =
        std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    if (TimeoutThreadMutex.try_lock_until(deadline))
    {
        LOG_DBG("Unit test finished in time");
        TimeoutThreadMutex.unlock();
    }
    else
    {
        LOG_ERR("Unit test timeout");
        if (Global)
            Global->timeout();
    }
}

void UnitBase::timeout()
{
    if (!isUnitTesting())
        return;
    LOG_ERR("Timed out waiting for unit test to complete");
    exitTest(TestResult::TimedOut);
}

void UnitBase::exitTest(TestResult result)
{
    {
        // One test-and-set under the lock: the first result wins, also against concurrent
        // callers, and a reader never sees the flag without its value.
        std::lock_guard<std::mutex> lock(_retValueMutex);
        if (_retValueSet)
            return;
        _retValue = result == TestResult::Ok ? 0 : FailedExitCode;
        _retValueSet = true;
    }

    const char* word = toString(result);
    if (word)
        LOG_INF("exitTest: " << word << ". Flagging to shutdown.");
    else
        LOG_INF("exitTest: " << static_cast<int>(result) << ". Flagging to shutdown.");

    SigUtil::requestShutdown();
}

void UnitBase::returnValue(int& retValue)
{
    {
        std::lock_guard<std::mutex> lock(_retValueMutex);
        if (_retValueSet)
            retValue = _retValue;
    }

    if (TimeoutThreadMutexHeld)
    {
        TimeoutThreadMutexHeld = false;
        TimeoutThreadMutex.unlock();
    }
    if (TimeoutThread.joinable())
        TimeoutThread.join();

    // Destroys this object: nothing of it may be touched afterwards.
    Global.reset();
}

UnitWSD::UnitWSD()
    : _hasKitHooks(false)
{
}

void UnitWSD::configure(Poco::Util::LayeredConfiguration& config)
{
    if (!isLibraryLoaded())
        return;
    // Tests talk plain text and log to the console.
    config.setBool("ssl.enable", false);
    config.setBool("ssl.termination", false);
    config.setBool("logging.file[@enable]", false);
}

void UnitWSD::lookupTile(int part, int width, int height, int tilePosX, int tilePosY,
                         int tileWidth, int tileHeight, std::shared_ptr<std::vector<char>>& tile)
{
    if (!tile)
        onTileCacheMiss(part, width, height, tilePosX, tilePosY, tileWidth, tileHeight);
    else
        onTileCacheHit(part, width, height, tilePosX, tilePosY, tileWidth, tileHeight);
}

void UnitWSD::testHandleRequest(TestRequest, Poco::Net::HTTPRequest&, Poco::Net::HTTPResponse&) {}

UnitWSD* UnitWSD::get() { return dynamic_cast<UnitWSD*>(Global.get()); }

UnitKit::UnitKit() = default;

UnitKit* UnitKit::get() { return dynamic_cast<UnitKit*>(UnitBase::Global.get()); }
