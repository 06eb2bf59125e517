#include "WopiPutFile.hpp"

#include <Poco/JSON/Object.h>

#include "JsonUtil.hpp"
#include "Log.hpp"
#include "TimeUtil.hpp"

namespace
{
constexpr int DocumentConflictCode = 1010;

const char* boolText(bool value) { return value ? "true" : "false"; }
} // namespace

namespace Wopi
{
Headers putFileHeaders(const PutFileState& state)
{
    Headers headers{ { "X-WOPI-Override", "PUT" } };
    if (state.supportsLocks)
        headers.emplace_back("X-WOPI-Lock", state.lockToken);
    headers.emplace_back("X-ZORV-WOPI-IsModifiedByUser", boolText(state.isUserModified));
    headers.emplace_back("X-ZORV-WOPI-IsAutosave", boolText(state.isAutosave));
    headers.emplace_back("X-ZORV-WOPI-IsExitSave", boolText(state.isExitSave));
    if (!state.extendedData.empty())
        headers.emplace_back("X-ZORV-WOPI-ExtendedData", state.extendedData);
    if (!state.forceSave)
        headers.emplace_back("X-ZORV-WOPI-Timestamp",
                             Util::getIso8601FracformatTime(state.modifiedTime));
    return headers;
}

StorageBase::SaveResult::Result resultForStatus(int status)
{
    using Result = StorageBase::SaveResult::Result;
    switch (status)
    {
        case 200:
            return Result::OK;
        case 401:
            return Result::CODE401;
        case 403:
            return Result::CODE403;
        case 404:
            return Result::CODE404;
        case 409:
            return Result::CONFLICT;
        case 413:
            return Result::SAVEDISKFULL;
        case 499:
            return Result::CODE499;
        case 500:
            return Result::CODE500;
        case 501:
            return Result::CODE501;
        case 551:
            return Result::CODE551;
        default:
            return Result::SAVEFAILED;
    }
}

bool isDocumentConflict(const std::string& body, const std::string& operation)
{
    Poco::JSON::Object::Ptr object;
    try
    {
        if (JsonUtil::parseJSON(body, object))
            return object->has("ZORVStatusCode")
                   && JsonUtil::getJSONValue<int>(object, "ZORVStatusCode")
                          == DocumentConflictCode;
    }
    catch (const Poco::Exception&)
    {
    }
    LOG_WRN("Invalid or missing JSON in " << operation << " HTTP_CONFLICT response.");
    return false;
}
} // namespace Wopi
