#include "WopiFileInfo.hpp"

#include "Anonymizer.hpp"
#include "FileUtil.hpp"
#include "Log.hpp"
#include "WopiJson.hpp"
#include "WopiLog.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// Every tri-state takes something away when true: an unclear value sets it.
void readTriState(const Poco::JSON::Object::Ptr& object, const std::string& key,
                  WopiFileInfo::TriState& value)
{
    bool flag = false;
    // An absent key leaves value as it was, Unset after init(), so a reader can tell a host that
    // said false from one that said nothing.
    if (Wopi::findJSONFlag(object, key, flag, true))
        value = flag ? WopiFileInfo::TriState::True : WopiFileInfo::TriState::False;
}

/// Replaces the member that stands for key, wherever the host put it.
void replaceMember(Poco::JSON::Object::Ptr object, const std::string& key,
                   const std::string& value)
{
    // The host's own member name is looked up first: setting key directly would leave a member
    // held under another name in the log with its real value. When none is found, the value is
    // added under key.
    const std::string name = Wopi::findJSONKey(object, key);
    object->set(name.empty() ? key : name, value);
}
} // namespace

WopiFileInfo::WopiFileInfo(const std::string& ownerId, const std::string& fileName,
                           double callDurationSecs, const Poco::JSON::Object::Ptr& object)
{
    // Must come first: the flags have no initialisers of their own, and init() also zeroes the
    // call duration stored next.
    init();
    _callDuration = callDurationSecs;

    Wopi::findJSONValue(object, "UserId", _userId);
    Wopi::findJSONValue(object, "UserFriendlyName", _username);
    Wopi::findJSONValue(object, "TemplateSaveAs", _templateSaveAs);
    Wopi::findJSONValue(object, "TemplateSource", _templateSource);

    // Placed after the user id and name are read, because the anonymised log line is built from
    // both, and after the duration is set, which it prints.
    logAnswer(ownerId, fileName, object);

    Wopi::findJSONValue(object, "UserExtraInfo", _userExtraInfo);
    Wopi::findJSONValue(object, "WatermarkText", _watermarkText);
    // The last argument of these lookups is the value taken when the host's is unclear: false for
    // what the user is given, true for what is hidden, disabled or forbidden. An unclear
    // UserCanWrite thus reads as false and an unclear DisablePrint as true. A new flag needs its
    // argument chosen the same way.
    Wopi::findJSONFlag(object, "UserCanWrite", _userCanWrite, false);
    Wopi::findJSONValue(object, "PostMessageOrigin", _postMessageOrigin);
    Wopi::findJSONFlag(object, "HidePrintOption", _hidePrintOption, true);
    Wopi::findJSONFlag(object, "HideSaveOption", _hideSaveOption, true);
    Wopi::findJSONFlag(object, "HideExportOption", _hideExportOption, true);
    Wopi::findJSONFlag(object, "EnableOwnerTermination", _enableOwnerTermination, false);
    Wopi::findJSONFlag(object, "DisablePrint", _disablePrint, true);
    Wopi::findJSONFlag(object, "DisableExport", _disableExport, true);
    Wopi::findJSONFlag(object, "DisableCopy", _disableCopy, true);
    Wopi::findJSONFlag(object, "DisableInactiveMessages", _disableInactiveMessages, true);
    Wopi::findJSONFlag(object, "DownloadAsPostMessage", _downloadAsPostMessage, false);
    Wopi::findJSONFlag(object, "UserCanNotWriteRelative", _userCanNotWriteRelative, true);
    Wopi::findJSONFlag(object, "EnableInsertRemoteImage", _enableInsertRemoteImage, false);
    Wopi::findJSONFlag(object, "EnableShare", _enableShare, false);
    Wopi::findJSONValue(object, "HideUserList", _hideUserList);
    Wopi::findJSONFlag(object, "SupportsLocks", _supportsLocks, false);
    Wopi::findJSONFlag(object, "SupportsRename", _supportsRename, false);
    Wopi::findJSONFlag(object, "UserCanRename", _userCanRename, false);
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
    // The one flag that starts as true: a host that does not mention it is taken to forbid writing
    // relative files.
    _userCanNotWriteRelative = true;
    _enableInsertRemoteImage = false;
    _enableShare = false;
    // Kept as text, unlike the flags around it, so its default is the word and not a boolean.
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
            // Registered before the anonymising calls below.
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

    // The duration is held in seconds and shown in milliseconds, so 0.25 prints as 250.
    LOG_DBG("WOPI::CheckFileInfo (" << _callDuration * 1000 << " ms): " << Wopi::jsonForLog(shown));
}
