// What every protocol session of a document shares: its identity, the options of the document
// load, frames through its protocol handler and the close of its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "ProtocolHandler.hpp"
#include "StringVector.hpp"

// Thread: its document broker's, whose poll owns its socket; _disconnected and _isCloseFrame are
// atomic.
class Session : public MessageHandlerInterface
{
public:
    Session(const std::shared_ptr<ProtocolHandlerInterface>& protocol, const std::string& name,
            const std::string& id, bool readOnly);
    ~Session() override;

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool hasQueuedMessages() const override { return false; }
    void writeQueuedMessages() override {}
    /// One complete message from the peer; what its handling throws is logged, never passed on.
    void handleMessage(const std::vector<char>& data) override;
    void onDisconnect() override {}
    void dumpState(std::ostream& os) override;

    virtual void setReadOnly(bool readOnly) { _isReadOnly = readOnly; }

    /// True when the protocol handler took the whole frame.
    virtual bool sendBinaryFrame(const char* buffer, int length);
    virtual bool sendTextFrame(const char* buffer, int length);
    bool sendTextFrame(const char* text);
    bool sendTextFrame(const std::string& text);
    /// Logs the text as an error and sends it.
    bool sendTextFrameAndLogError(const std::string& text);
    bool sendTextFrameAndLogError(const char* text);

    /// Says "close: " and the reason, then closes with 1001 when going away, else 1000.
    void shutdown(bool goingAway = false, const std::string& statusMessage = std::string());
    /// Once per session: a normal close.
    virtual void disconnect();

    /// The socket's byte counts; 0 without a protocol handler.
    void getIOStats(uint64_t& sent, uint64_t& recv);

    /// Reads the options of a "load" command (token 0 is the command word). Throws
    /// std::invalid_argument or std::out_of_range for a watermarkOpacity or timezoneOffset
    /// that is no number.
    void parseDocOptions(const StringVector& tokens, int& part, std::string& timestamp,
                         std::string& doctemplate);

    /// The watermark template with the user, address, zone, date and time filled in.
    std::string getConvertedWatermarkText() const;
    /// The same at a given UTC time, for a fixed clock.
    std::string getConvertedWatermarkText(std::chrono::system_clock::time_point utcNow) const;

    const std::string& getId() const { return _id; }
    const std::string& getName() const { return _name; }
    bool isDisconnected() const { return _disconnected; }
    bool isActive() const { return _isActive; }
    bool isCloseFrame() const { return _isCloseFrame; }
    void setIsCloseFrame(bool closeFrame = true) { _isCloseFrame = closeFrame; }
    bool isReadOnly() const { return _isReadOnly; }
    bool isAllowChangeComments() const { return _allowEditComment; }
    void setAllowChangeComments(bool allow) { _allowEditComment = allow; }
    std::chrono::steady_clock::time_point getLastActivityTime() const { return _lastActivityTime; }
    void updateLastActivityTime() { _lastActivityTime = std::chrono::steady_clock::now(); }

    const std::string& getDocURL() const { return _docURL; }
    const std::string& getJailedFilePath() const { return _jailedFilePath; }
    const std::string& getJailedFilePathAnonym() const { return _jailedFilePathAnonymized; }
    const std::string& getDocPassword() const { return _docPwd; }
    bool getHaveDocPassword() const { return _haveDocPwd; }
    bool getIsDocPasswordProtected() const { return _isDocPwdProtected; }
    void setDocPassword(const std::string& password)
    {
        _docPwd = password;
        _haveDocPwd = true;
    }
    const std::string& getDocOptions() const { return _docOptions; }

    const std::string& getUserId() const { return _userId; }
    const std::string& getUserIdAnonym() const { return _userIdAnonymized; }
    const std::string& getUserName() const { return _userName; }
    const std::string& getUserNameAnonym() const { return _userNameAnonymized; }
    const std::string& getUserExtraInfo() const { return _userExtraInfo; }
    void setUserId(const std::string& userId) { _userId = userId; }
    void setUserName(const std::string& userName) { _userName = userName; }
    void setUserExtraInfo(const std::string& info) { _userExtraInfo = info; }

    bool hasWatermarkWhenEditing() const { return _watermarkWhenEditing; }
    bool hasWatermarkWhenPrinting() const { return _watermarkWhenPrinting; }
    const std::string& getWatermarkText() const { return _watermarkText; }
    double getWatermarkOpacity() const { return _watermarkOpacity; }
    const Poco::JSON::Object& getWatermarkFont() const { return _watermarkFont; }
    void setWatermarkWhenEditing(bool on) { _watermarkWhenEditing = on; }
    void setWatermarkWhenPrinting(bool on) { _watermarkWhenPrinting = on; }
    void setWatermarkText(const std::string& text) { _watermarkText = text; }
    void setWatermarkOpacity(double opacity) { _watermarkOpacity = opacity; }
    void setWatermarkFont(const Poco::JSON::Object& font) { _watermarkFont = font; }

    const std::string& getClientAddr() const { return _clientAddr; }
    void setClientAddr(const std::string& addr) { _clientAddr = addr; }
    const std::string& getTimezone() const { return _timezone; }
    int64_t getTimezoneOffset() const { return _timezoneOffset; }
    const std::string& getLang() const { return _lang; }
    int getCanonicalViewId() const { return _normalizedViewId; }
    void setCanonicalViewId(int viewId) { _normalizedViewId = viewId; }
    /// The storage named the user and the watermark: the client's load options then only fill
    /// what it left empty.
    void setIdentityFromStorage(bool fromStorage) { _identityFromStorage = fromStorage; }
    const std::string& getDeviceFormFactor() const { return _deviceFormFactor; }

protected:
    /// One non-empty message of the session's protocol.
    virtual bool _handleInput(const char* buffer, int length) = 0;
    /// A refused "load" leaves the session without a document, so that it may load again.
    void forgetDocURL() { _docURL.clear(); }

private:
    /// Sets the option name to value; false when the name is none of the load options. Text
    /// values arrive URI-encoded (the kit's load line encodes each, so it stays one item).
    bool setDocOption(const std::string& name, const std::string& value, int& part,
                      std::string& timestamp, std::string& doctemplate);
    /// A client's value for a field the storage may have set.
    void fill(std::string& field, const std::string& value) const;
    /// A watermark option; ignored when the storage gave this session its watermark.
    void setWatermarkOption(const std::string& name, const std::string& value);
    void logSend(bool binary, const char* buffer, int length, bool missingProtocol) const;

    const std::string _id;
    const std::string _name;
    std::atomic<bool> _disconnected;
    bool _isActive;
    std::chrono::steady_clock::time_point _lastActivityTime;
    std::atomic<bool> _isCloseFrame;
    bool _isReadOnly;
    bool _allowEditComment;

    std::string _docURL;
    std::string _jailedFilePath;
    std::string _jailedFilePathAnonymized;
    /// Never logged nor dumped.
    std::string _docPwd;
    bool _haveDocPwd;
    bool _isDocPwdProtected;
    std::string _docOptions;

    std::string _userId;
    std::string _userIdAnonymized;
    std::string _userName;
    std::string _userNameAnonymized;
    std::string _userExtraInfo;

    bool _watermarkWhenEditing;
    bool _watermarkWhenPrinting;
    std::string _watermarkText;
    double _watermarkOpacity;
    Poco::JSON::Object _watermarkFont;

    std::string _clientAddr;
    std::string _timezone;
    /// Minutes; positive when local time is behind UTC.
    int64_t _timezoneOffset;
    std::string _lang;
    int _normalizedViewId;
    bool _identityFromStorage = false;
    std::string _deviceFormFactor;
};
