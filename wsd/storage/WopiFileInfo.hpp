// The per-user document properties a WOPI host gives in its CheckFileInfo answer.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

// Thread: the document's broker thread; a value owned by the loading session.
class WopiFileInfo
{
public:
    enum class TriState
    {
        False,
        True,
        Unset
    };

    /// Reads every property of the answer, with its default when absent; a permission whose
    /// value is no boolean grants least (Wopi::findJSONFlag). The owner id and file name serve
    /// only the anonymisation of the debug line that shows the answer.
    WopiFileInfo(const std::string& ownerId, const std::string& fileName, double callDurationSecs,
                 const Poco::JSON::Object::Ptr& object);

    const std::string& getUserId() const { return _userId; }
    const std::string& getObfuscatedUserId() const { return _obfuscatedUserId; }
    const std::string& getUsername() const { return _username; }
    const std::string& getUserExtraInfo() const { return _userExtraInfo; }
    const std::string& getWatermarkText() const { return _watermarkText; }
    const std::string& getTemplateSaveAs() const { return _templateSaveAs; }
    const std::string& getTemplateSource() const { return _templateSource; }
    const std::string& getBreadcrumbDocName() const { return _breadcrumbDocName; }
    const std::string& getFileUrl() const { return _fileUrl; }
    bool getUserCanWrite() const { return _userCanWrite; }
    const std::string& getPostMessageOrigin() const { return _postMessageOrigin; }
    bool getHidePrintOption() const { return _hidePrintOption; }
    bool getHideSaveOption() const { return _hideSaveOption; }
    bool getHideExportOption() const { return _hideExportOption; }
    bool getEnableOwnerTermination() const { return _enableOwnerTermination; }
    bool getDisablePrint() const { return _disablePrint; }
    bool getDisableExport() const { return _disableExport; }
    bool getDisableCopy() const { return _disableCopy; }
    bool getDisableInactiveMessages() const { return _disableInactiveMessages; }
    bool getDownloadAsPostMessage() const { return _downloadAsPostMessage; }
    bool getUserCanNotWriteRelative() const { return _userCanNotWriteRelative; }
    bool getEnableInsertRemoteImage() const { return _enableInsertRemoteImage; }
    bool getEnableShare() const { return _enableShare; }
    const std::string& getHideUserList() const { return _hideUserList; }
    TriState getDisableChangeTrackingShow() const { return _disableChangeTrackingShow; }
    TriState getDisableChangeTrackingRecord() const { return _disableChangeTrackingRecord; }
    TriState getHideChangeTrackingControls() const { return _hideChangeTrackingControls; }
    bool getSupportsLocks() const { return _supportsLocks; }
    bool getSupportsRename() const { return _supportsRename; }
    bool getUserCanRename() const { return _userCanRename; }
    double getCallDuration() const { return _callDuration; }

    /// The broker shows print and export as hidden when the host disables them.
    void setHidePrintOption(bool hide) { _hidePrintOption = hide; }
    void setHideExportOption(bool hide) { _hideExportOption = hide; }
    /// The broker moves an http origin to https behind TLS.
    void setPostMessageOrigin(const std::string& origin) { _postMessageOrigin = origin; }

private:
    void init();
    void logAnswer(const std::string& ownerId, const std::string& fileName,
                   const Poco::JSON::Object::Ptr& object);

    std::string _userId;
    std::string _obfuscatedUserId;
    std::string _username;
    std::string _userExtraInfo;
    std::string _watermarkText;
    std::string _templateSaveAs;
    std::string _templateSource;
    std::string _breadcrumbDocName;
    std::string _fileUrl;
    bool _userCanWrite;
    std::string _postMessageOrigin;
    bool _hidePrintOption;
    bool _hideSaveOption;
    bool _hideExportOption;
    bool _enableOwnerTermination;
    bool _disablePrint;
    bool _disableExport;
    bool _disableCopy;
    bool _disableInactiveMessages;
    bool _downloadAsPostMessage;
    bool _userCanNotWriteRelative;
    bool _enableInsertRemoteImage;
    bool _enableShare;
    std::string _hideUserList;
    TriState _disableChangeTrackingShow;
    TriState _disableChangeTrackingRecord;
    TriState _hideChangeTrackingControls;
    bool _supportsLocks;
    bool _supportsRename;
    bool _userCanRename;
    double _callDuration;
};
