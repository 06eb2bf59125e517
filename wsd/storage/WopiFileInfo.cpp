#include "WopiFileInfo.hpp"

#include "Anonymizer.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "WopiJson.hpp"
#include "WopiLog.hpp"
#include "ZORVWSD.hpp"

namespace
{
void readTriState(const Poco::JSON::Object::Ptr& object, const std::string& key,
                  WopiFileInfo::TriState& value)
{
    bool flag = false;
    if (Wopi::findJSONValue(object, key, flag))
        value = flag ? WopiFileInfo::TriState::True : WopiFileInfo::TriState::False;
}

/// Replaces the member that stands for key, wherever the host put it.
void replaceMember(Poco::JSON::Object::Ptr object, const std::string& key,
                   const std::string& value)
{
    const std::string name = Wopi::findJSONKey(object, key);
    object->set(name.empty() ? key : name, value);
}
} // namespace

WopiFileInfo::WopiFileInfo(const std::string& ownerId, const std::string& fileName,
                           double callDurationSecs, const Poco::JSON::Object::Ptr& object)
{
    init();
    _callDuration = callDurationSecs;

    Wopi::findJSONValue(object, "UserId", _userId);
    Wopi::findJSONValue(object, "UserFriendlyName", _username);
    Wopi::findJSONValue(object, "TemplateSaveAs", _templateSaveAs);
    Wopi::findJSONValue(object, "TemplateSource", _templateSource);

    logAnswer(ownerId, fileName, object);

    Wopi::findJSONValue(object, "UserExtraInfo", _userExtraInfo);
    Wopi::findJSONValue(object, "WatermarkText", _watermarkText);
    Wopi::findJSONValue(object, "UserCanWrite", _userCanWrite);
    Wopi::findJSONValue(object, "PostMessageOrigin", _postMessageOrigin);
    Wopi::findJSONValue(object, "HidePrintOption", _hidePrintOption);
    Wopi::findJSONValue(object, "HideSaveOption", _hideSaveOption);
    Wopi::findJSONValue(object, "HideExportOption", _hideExportOption);
    Wopi::findJSONValue(object, "EnableOwnerTermination", _enableOwnerTermination);
    Wopi::findJSONValue(object, "DisablePrint", _disablePrint);
    Wopi::findJSONValue(object, "DisableExport", _disableExport);
    Wopi::findJSONValue(object, "DisableCopy", _disableCopy);
    Wopi::findJSONValue(object, "DisableInactiveMessages", _disableInactiveMessages);
    Wopi::findJSONValue(object, "DownloadAsPostMessage", _downloadAsPostMessage);
    Wopi::findJSONValue(object, "UserCanNotWriteRelative", _userCanNotWriteRelative);
    Wopi::findJSONValue(object, "EnableInsertRemoteImage", _enableInsertRemoteImage);
    Wopi::findJSONValue(object, "EnableShare", _enableShare);
    Wopi::findJSONValue(object, "HideUserList", _hideUserList);
    Wopi::findJSONValue(object, "SupportsLocks", _supportsLocks);
    Wopi::findJSONValue(object, "SupportsRename", _supportsRename);
    Wopi::findJSONValue(object, "UserCanRename", _userCanRename);
    Wopi::findJSONValue(object, "BreadcrumbDocName", _breadcrumbDocName);
    Wopi::findJSONValue(object, "FileUrl", _fileUrl);
    readTriState(object, "DisableChangeTrackingRecord", _disableChangeTrackingRecord);
    readTriState(object, "DisableChangeTrackingShow", _disableChangeTrackingShow);
    readTriState(object, "HideChangeTrackingControls", _hideChangeTrackingControls);
}

void WopiFileInfo::init()
{
    _userCanWrite = false;
    _hidePrintOption = false;
    _hideSaveOption = false;
    _hideExportOption = false;
    _enableOwnerTermination = false;
    _disablePrint = false;
    _disableExport = false;
    _disableCopy = false;
    _disableInactiveMessages = false;
    _downloadAsPostMessage = false;
    _userCanNotWriteRelative = true;
    _enableInsertRemoteImage = false;
    _enableShare = false;
    _hideUserList = "false";
    _disableChangeTrackingShow = TriState::Unset;
    _disableChangeTrackingRecord = TriState::Unset;
    _hideChangeTrackingControls = TriState::Unset;
    _supportsLocks = false;
    _supportsRename = false;
    _userCanRename = false;
    _callDuration = 0;
}

void WopiFileInfo::logAnswer(const std::string& ownerId, const std::string& fileName,
                             const Poco::JSON::Object::Ptr& object)
{
    // The record keeps reading the host's object: the log works on a copy.
    Poco::JSON::Object::Ptr shown = new Poco::JSON::Object(*object);
    if (ZORVWSD::AnonymizeUserData)
    {
        Wopi::findJSONValue(object, "ObfuscatedUserId", _obfuscatedUserId, false);
        if (!_obfuscatedUserId.empty())
        {
            Util::mapAnonymized(ownerId, _obfuscatedUserId);
            Util::mapAnonymized(_userId, _obfuscatedUserId);
            Util::mapAnonymized(_username, _obfuscatedUserId);
        }

        replaceMember(shown, "BaseFileName", FileUtil::anonymizeUrl(fileName));
        if (_obfuscatedUserId.empty())
        {
            replaceMember(shown, "OwnerId", FileUtil::anonymizeUsername(ownerId));
            replaceMember(shown, "UserId", FileUtil::anonymizeUsername(_userId));
            replaceMember(shown, "UserFriendlyName", FileUtil::anonymizeUsername(_username));
        }
    }

    LOG_DBG("WOPI::CheckFileInfo (" << _callDuration * 1000 << " ms): " << Wopi::jsonForLog(shown));
}
