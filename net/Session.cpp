/*
 * Carries messages between a peer and the subclass that interprets them, and keeps what the load
 * command said about document, user and watermark. Incoming data goes through handleMessage to the
 * pure virtual _handleInput; outgoing frames end in _protocol, and without one a send reports
 * false. parseDocOptions splits the load line and passes names and values to setDocOption, where
 * _identityFromStorage decides whether a client's value may replace a field already filled. That
 * flag acts only on options read after it is set. getConvertedWatermarkText builds its text from
 * the stored fields on each call.
 */
#include "Session.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "JsonUtil.hpp"
#include "Log.hpp"
#include "Message.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"
#include "Unit.hpp"

namespace
{
/// Percent-decoding that keeps "+"; the value replaces what the field held.
std::string uriDecoded(const std::string& value)
{
    // Poco's decode appends to its output, so a fresh string is needed for the result to hold this
    // value alone. A percent sign without hex digits after it raises a Poco exception.
    std::string decoded;
    Poco::URI::decode(value, decoded);
    return decoded;
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value)
{
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot loop forever. With "a${id}b" and the value "x${id}", the match at 1 is replaced and
    // the search goes on at 7, the "b".
    for (std::size_t pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos + value.size()))
        text.replace(pos, placeholder.size(), value);
}

/// "::ffff:" IPv4 addresses lose their prefix, and the IPv6 loopback reads as IPv4's.
std::string normalizedClientAddress(const std::string& addr)
{
    static const std::string mappedPrefix = "::ffff:";
    if (addr.size() > 6 && addr.compare(0, mappedPrefix.size(), mappedPrefix) == 0)
        return addr.substr(mappedPrefix.size());
    if (addr == "::1")
        return "127.0.0.1";
    // Other addresses, an empty one included, pass through unchanged.
    return addr;
}
} // namespace

// Starts open, with the activity clock at now, so a new session does not look idle. User and
// watermark texts start empty, which lets the load options fill them even under a storage
// identity.
Session::Session(const std::shared_ptr<ProtocolHandlerInterface>& protocol, const std::string& name,
                 const std::string& id, bool readOnly)
    : MessageHandlerInterface(protocol)
    , _id(id)
    , _name(name)
    , _disconnected(false)
    , _isActive(true)
    , _lastActivityTime(std::chrono::steady_clock::now())
    , _isCloseFrame(false)
    , _isReadOnly(readOnly)
    , _allowEditComment(false)
    , _haveDocPwd(false)
    , _isDocPwdProtected(false)
    , _watermarkWhenEditing(false)
    , _watermarkWhenPrinting(false)
    , _watermarkOpacity(0)
    , _timezoneOffset(0)
    , _normalizedViewId(0)
{
}

Session::~Session() = default;

void Session::handleMessage(const std::vector<char>& data)
{
    const char* buffer = data.data();
    const int length = static_cast<int>(data.size());
    try
    {
        if (UnitBase::Global)
        {
            // A true result means the filter took the message over: a non-empty replacement is
            // handled in its place, otherwise the message is dropped. On false the original
            // continues below.
            std::unique_ptr<std::vector<char>> replace;
            if (UnitBase::Global->filterSessionInput(this, buffer, length, replace))
            {
                if (replace && !replace->empty())
                    _handleInput(replace->data(), static_cast<int>(replace->size()));
                return;
            }
        }

        // The filter sees empty messages too, but _handleInput is promised at least one byte.
        if (!data.empty())
            _handleInput(buffer, length);
    }
    catch (const Poco::Exception& exc)
    {
        // Poco's exceptions derive from std::exception, so this handler must stay first or the
        // nested cause would be lost. The logged bytes are those received, even if a replacement
        // was being handled.
        LOG_ERR("Session::handleInput: Exception while handling ["
                << Util::loggableMessage(buffer, length) << "] in " << _name << ": "
                << exc.displayText()
                << (exc.nested() ? " (" + exc.nested()->displayText() + ')' : std::string()));
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Session::handleInput: Exception while handling ["
                << Util::loggableMessage(buffer, length) << "]: " << exc.what());
    }
}

void Session::logSend(bool binary, const char* buffer, int length, bool missingProtocol) const
{
    // Every frame passes here: the line is built only when it is logged.
    const char* const missing = missingProtocol ? "ERR - missing protocol " : "";
    if (binary)
        LOG_TRC(missing << _name << ": Send: " << length << " binary bytes.");
    else
        LOG_TRC(missing << _name << ": Send: [" << Message::abbreviate(buffer, length) << "].");
}

bool Session::sendTextFrame(const char* buffer, int length)
{
    if (!_protocol)
    {
        logSend(false, buffer, length, true);
        return false;
    }
    logSend(false, buffer, length, false);
    // A handler that reports fewer bytes than asked, or a negative error, counts as a failed send.
    return _protocol->sendTextMessage(buffer, length, false) >= length;
}

bool Session::sendBinaryFrame(const char* buffer, int length)
{
    if (!_protocol)
    {
        logSend(true, buffer, length, true);
        return false;
    }
    logSend(true, buffer, length, false);
    return _protocol->sendBinaryMessage(buffer, length, false) >= length;
}

bool Session::sendTextFrame(const char* text)
{
    if (!text)
        return false;
    // Both convenience overloads end in the virtual buffer-and-length form, so a subclass that
    // overrides it sees their text as well.
    return sendTextFrame(text, static_cast<int>(std::strlen(text)));
}

bool Session::sendTextFrame(const std::string& text)
{
    return sendTextFrame(text.data(), static_cast<int>(text.size()));
}

// The error is logged before the send, so it is on record even when the peer can't be reached.
bool Session::sendTextFrameAndLogError(const std::string& text)
{
    LOG_ERR(text);
    return sendTextFrame(text.data(), static_cast<int>(text.size()));
}

bool Session::sendTextFrameAndLogError(const char* text)
{
    if (!text)
        return false;
    return sendTextFrameAndLogError(std::string(text));
}

void Session::shutdown(bool goingAway, const std::string& statusMessage)
{
    LOG_TRC("Shutting down WS [" << _name << "] " << (goingAway ? "going" : "normal")
                                 << " and reason [" << statusMessage << "].");
    if (!_protocol)
        return;

    // The text frame has to go out before the protocol's shutdown, as no data may follow a close
    // frame. Its result is ignored: the connection is closed either way.
    const std::string closeText = "close: " + statusMessage;
    _protocol->sendTextMessage(closeText.data(), closeText.size(), false);
    _protocol->shutdown(goingAway, statusMessage);
}

void Session::disconnect()
{
    // exchange sets the flag and returns the old value in one step, so of two threads calling at
    // once only one sends the close. A direct call of shutdown does not set this flag.
    if (_disconnected.exchange(true))
        return;
    shutdown(false, std::string());
}

void Session::getIOStats(uint64_t& sent, uint64_t& recv)
{
    if (!_protocol)
    {
        LOG_TRC("ERR - missing protocol " << _name << ": Get IO stats.");
        sent = 0;
        recv = 0;
        return;
    }
    _protocol->getIOStats(sent, recv);
}

void Session::fill(std::string& field, const std::string& value) const
{
    // With a storage identity, a user name already set stays and an empty one takes the client's
    // value; without it, the latest value wins.
    if (!_identityFromStorage || field.empty())
        field = value;
}

void Session::setWatermarkOption(const std::string& name, const std::string& value)
{
    // A number is checked even when it is not used: a bad one refuses the load all the same.
    const double opacity = name == "watermarkOpacity" ? std::stod(value) : 0;
    // The watermark text decides for the whole group: once the storage has set one, the client
    // can't change its font, opacity or switches either.
    if (_identityFromStorage && !_watermarkText.empty())
        return;
    if (name == "watermarkWhenEditing")
        _watermarkWhenEditing = value != "0";
    else if (name == "watermarkWhenPrinting")
        _watermarkWhenPrinting = value != "0";
    else if (name == "watermarkText")
        _watermarkText = uriDecoded(value);
    else if (name == "watermarkOpacity")
        _watermarkOpacity = opacity;
    else
    {
        // Reached for watermarkFont alone, since setDocOption passes just the five watermark
        // names. Members are merged into the present font, and a malformed value costs only the
        // font, not the load.
        Poco::JSON::Object::Ptr font;
        try
        {
            if (JsonUtil::parseJSON(uriDecoded(value), font) && font)
            {
                for (const auto& member : *font)
                    _watermarkFont.set(member.first, member.second);
            }
        }
        catch (const std::exception& exc)
        {
            LOG_WRN("Invalid watermarkFont option ignored: " << exc.what());
        }
    }
}

// The result tells parseDocOptions whether to count the token, so a new option must be added to
// this chain and return true. Numeric conversions may throw; options set before that stay set.
bool Session::setDocOption(const std::string& name, const std::string& value, int& /*part*/,
                           std::string& timestamp, std::string& doctemplate)
{
    if (name == "url")
        _docURL = value;
    else if (name == "jail")
        _jailedFilePath = value;
    else if (name == "xjail")
        _jailedFilePathAnonymized = value;
    else if (name == "authorid")
        fill(_userId, uriDecoded(value));
    else if (name == "xauthorid")
        _userIdAnonymized = uriDecoded(value);
    else if (name == "author")
        fill(_userName, uriDecoded(value));
    else if (name == "xauthor")
        _userNameAnonymized = uriDecoded(value);
    else if (name == "authorextrainfo")
        fill(_userExtraInfo, uriDecoded(value));
    else if (name == "readonly")
        _isReadOnly = _isReadOnly || value != "0"; // a client may give up writing, never gain it
    else if (name == "password")
    {
        _docPwd = uriDecoded(value);
        // Set even for an empty value, so "a password was given" stays distinct from "none was
        // given".
        _haveDocPwd = true;
    }
    else if (name == "lang")
    {
        const std::string lang = uriDecoded(value);
        // Only the bare "en" is widened; "en-GB" is kept as it is.
        _lang = lang == "en" ? "en-US" : lang;
    }
    else if (name == "watermarkWhenEditing" || name == "watermarkWhenPrinting" ||
             name == "watermarkText" || name == "watermarkOpacity" || name == "watermarkFont")
        setWatermarkOption(name, value);
    else if (name == "clientAddr")
        fill(_clientAddr, uriDecoded(value));
    else if (name == "timezone")
        _timezone = uriDecoded(value);
    else if (name == "timezoneOffset")
        _timezoneOffset = std::stoll(value);
    else if (name == "timestamp")
        timestamp = value;
    else if (name == "template")
        doctemplate = uriDecoded(value);
    else if (name == "deviceFormFactor")
        _deviceFormFactor = uriDecoded(value);
    else
        return false;
    return true;
}

void Session::parseDocOptions(const StringVector& tokens, int& part, std::string& timestamp,
                              std::string& doctemplate)
{
    // offset counts the recognised tokens from the front, and after the loop it should point at
    // "options". For "load url=a lang=de options=x" it goes from 1 to 3, and tokens[3] is the
    // options token.
    std::size_t offset = 1;
    const std::string first = tokens[1];
    if (tokens.size() >= 3 && first.compare(0, 5, "part=") == 0)
    {
        // "part=2" gives 2 and text without digits gives 0, while a bare "part=" leaves the
        // caller's value alone.
        if (first.size() > 5)
            part = static_cast<int>(std::strtol(first.c_str() + 5, nullptr, 10));
        offset = 2;
    }

    for (std::size_t i = offset; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        // The split is at the first "=", so "url=a?b=c" yields the name "url" and the value
        // "a?b=c".
        const std::size_t equal = token.find('=');
        if (equal == std::string::npos)
        {
            LOG_WRN("Unexpected doc options token [" << token << "]. Skipping.");
            continue;
        }
        if (setDocOption(token.substr(0, equal), token.substr(equal + 1), part, timestamp,
                         doctemplate))
            ++offset;
    }

    // Mapped only after the loop, because an id and its anonymized form are separate tokens that
    // may come in either order.
    Util::mapAnonymized(_userId, _userIdAnonymized);
    Util::mapAnonymized(_userName, _userNameAnonymized);
    Util::mapAnonymized(_jailedFilePath, _jailedFilePathAnonymized);

    std::string options;
    if (offset < tokens.size() && ZORVProtocol::getTokenString(tokens[offset], "options", options))
    {
        // Options text that contains spaces was split with the rest of the line, so the remaining
        // tokens are joined again.
        for (std::size_t i = offset + 1; i < tokens.size(); ++i)
            options += ' ' + tokens[i];
        _docOptions = options;
    }
}

std::string Session::getConvertedWatermarkText() const
{
    return getConvertedWatermarkText(std::chrono::system_clock::now());
}

std::string Session::getConvertedWatermarkText(std::chrono::system_clock::time_point utcNow) const
{
    std::string text = _watermarkText;
    replaceAll(text, "${id}", _userId);
    replaceAll(text, "${name}", _userName);
    replaceAll(text, "${timezone}", _timezone);
    replaceAll(text, "${ip}", normalizedClientAddress(_clientAddr));

    // The offset is subtracted because it is positive west of UTC: with 300, 12:00 UTC becomes
    // 07:00. The shifted time is then formatted as if it were UTC, so no zone may be applied
    // again.
    const auto local = utcNow - std::chrono::minutes(_timezoneOffset);
    const Poco::DateTime time(Poco::Timestamp(
        std::chrono::duration_cast<std::chrono::microseconds>(local.time_since_epoch()).count()));
    // %n and %e do not pad, so 5 March 2024 under "${yyyy-mm-dd}" reads 2024-3-5. "${time}" uses
    // the 24-hour clock, "${ampm}" the 12-hour one.
    static const std::pair<const char*, const char*> formats[] = {
        { "${yyyy-mm-dd}", "%Y-%n-%e" }, { "${mm-dd-yyyy}", "%n-%e-%Y" },
        { "${dd-mm-yyyy}", "%e-%n-%Y" }, { "${yyyy/mm/dd}", "%Y/%n/%e" },
        { "${mm/dd/yyyy}", "%n/%e/%Y" }, { "${dd/mm/yyyy}", "%e/%n/%Y" },
        { "${yyyy.mm.dd}", "%Y.%n.%e" }, { "${mm.dd.yyyy}", "%n.%e.%Y" },
        { "${dd.mm.yyyy}", "%e.%n.%Y" }, { "${time}", "%H:%M" },
        { "${ampm}", "%h:%M %a" },
    };
    for (const auto& format : formats)
    {
        if (text.find(format.first) != std::string::npos)
            replaceAll(text, format.first, Poco::DateTimeFormatter::format(time, format.second));
    }
    return text;
}

void Session::dumpState(std::ostream& os)
{
    // The password shows up only as the haveDocPwd flag, and the URL passes through
    // hideSecretQueryValues first; new fields that hold secrets need the same care.
    os << "\t\tid: " << _id << "\n\t\tname: " << _name << "\n\t\tdisconnected: " << _disconnected
       << "\n\t\tisActive: " << _isActive << "\n\t\tisCloseFrame: " << _isCloseFrame
       << "\n\t\tisReadOnly: " << _isReadOnly
       << "\n\t\tdocURL: " << Util::hideSecretQueryValues(_docURL)
       << "\n\t\tjailedFilePath: " << _jailedFilePath << "\n\t\thaveDocPwd: " << _haveDocPwd
       << "\n\t\tisDocPwdProtected: " << _isDocPwdProtected << "\n\t\tDocOptions: " << _docOptions
       << "\n\t\tuserId: " << _userId << "\n\t\tuserName: " << _userName
       << "\n\t\tlang: " << _lang << '\n';
}
