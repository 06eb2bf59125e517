/*
 * Runs the administrator's commands on the configuration file and on the web client's menu files,
 * and answers with text frames. run picks a function by the first word and the token count.
 * getConfig, setConfig and setAdminPassword each open the configuration file anew; the two that
 * write change that copy first and save it once at the end. setAdminPassword also updates the
 * running configuration, while setConfig touches the file alone. A refused key or a failed key
 * derivation leaves run as an exception, so its caller has to handle those.
 */
#include "ConfigCommands.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>

#include "Admin.hpp"
#include "AdminSocketHandler.hpp"
#include "ConfigFileWrite.hpp"
#include "ConfigKeys.hpp"
#include "FileServer.hpp"
#include "JsonUtil.hpp"
#include "Log.hpp"
#include "QuilixConfig.hpp"
#include "ZORVWSD.hpp"

namespace
{
// Sizes in raw bytes; in the record each byte takes two hex digits, so the salt and the key fill
// 256 characters each.
constexpr int SaltBytes = 128;
constexpr int KeyBytes = 128;

std::string lowerHex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i)
    {
        // The high half comes first and a leading zero is kept, so the byte 0x0a becomes "0a".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// Undoes the percent-encoding of an argument that has to arrive as one token. A malformed escape
// raises a Poco exception, and a '+' stays a plus.
std::string decoded(const std::string& text)
{
    std::string result;
    Poco::URI::decode(text, result);
    return result;
}

/// A key as a log line may show it: cut, and only printable ASCII.
std::string loggableKey(const std::string& key)
{
    std::string shown = key.substr(0, 64);
    // Bytes above 0x7e are replaced whether char is signed or not: as negative numbers they fail
    // the first test, otherwise the second.
    for (char& c : shown)
        if (c < 0x20 || c > 0x7e)
            c = '?';
    return key.size() > shown.size() ? shown + "..." : shown;
}

void answerConfigAuth(AdminSocketHandler& handler, const StringVector& tokens)
{
    handler.sendTextFrame(FileServerRequestHandler::isConfigAuthMatch(tokens[1], tokens[2])
                              ? "ConfigAuthOk"
                              : "ConfigAuthWrong");
}

void setAdminPassword(AdminSocketHandler& handler, const std::string& user,
                      const std::string& password)
{
    // The login reads the password up to its first zero byte; such a password could never log in.
    if (password.find('\0') != std::string::npos)
        throw std::invalid_argument("setAdminPassword: a zero byte in the password");
    // Derived before the configuration is opened, so a failure here changes neither the file nor
    // the running login.
    const std::string record = ConfigCommands::makePasswordRecord(password);
    QuilixConfig config(ZORVWSD::ConfigFile);
    config.setString("admin_console.username", user);
    // A plain password left in the file would stay readable beside the derived record.
    config.remove("admin_console.password");
    config.setString("admin_console.secure_password[@desc]",
                     "Salt and password hash combination generated using PBKDF2 with SHA512 "
                     "digest.");
    config.setString("admin_console.secure_password", record);
    // If the save raises, the running configuration is not reached and keeps the old login.
    config.saveTo(ZORVWSD::ConfigFile);

    // The login reads the running configuration: the old password must stop working now, not
    // at the next start. Set in its first writable layer, which is searched before the file's;
    // the layered configuration's lock keeps the web-server thread's reads whole.
    Poco::Util::AbstractConfiguration& running = Poco::Util::Application::instance().config();
    running.setString("admin_console.username", user);
    running.setString("admin_console.secure_password", record);
    running.remove("admin_console.password");
    LOG_INF("Admin console user name and password changed.");
    handler.sendTextFrame("setAdminPasswordOk");
}

/// The key's value as getConfig shows it: secrets masked unless empty.
bool putValue(const QuilixConfig& config, const std::string& key, Poco::JSON::Object& object)
{
    // What false means is up to the caller: getConfig answers null for the key, listValues ends
    // its list or leaves the attribute out.
    if (!ConfigKeys::convertToJson(config, key, object))
        return false;
    // The mask put in here is the text addValue recognises when the page sends the value back.
    if (ConfigKeys::isSecret(key) && !object.getValue<std::string>(key).empty())
        object.set(key, std::string(ConfigKeys::Mask));
    return true;
}

Poco::JSON::Array::Ptr listValues(const QuilixConfig& config, const std::string& base)
{
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    // Reads base[0], base[1] and so on up to the first index without a value; elements behind a
    // gap would not be listed.
    for (std::size_t n = 0;; ++n)
    {
        const std::string item = base + '[' + std::to_string(n) + ']';
        Poco::JSON::Object values;
        if (!putValue(config, item, values))
            break;
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        // putValue stores under the full key, such as "a.b[0]", so the value is copied into the
        // entry under its short name.
        entry->set("value", values.get(item));
        for (const char* attribute : { "desc", "allow" })
        {
            const std::string key = item + "[@" + attribute + ']';
            if (putValue(config, key, values))
                entry->set(attribute, values.get(key));
        }
        list->add(entry);
    }
    return list;
}

void getConfig(AdminSocketHandler& handler, const StringVector& tokens)
{
    const QuilixConfig config(ZORVWSD::ConfigFile);
    Poco::JSON::Object result;
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        const std::string key = tokens[i];
        // "a.b[]" asks for the list a.b and is answered under "a.b[]". A bare "[]" is too short
        // and is looked up as an ordinary key.
        const bool isList = key.size() > 2 && key.compare(key.size() - 2, 2, "[]") == 0;
        if (isList)
            result.set(key, listValues(config, key.substr(0, key.size() - 2)));
        else if (!putValue(config, key, result))
            result.set(key, Poco::Dynamic::Var());
    }
    std::ostringstream text;
    result.stringify(text);
    handler.sendTextFrame("settings " + text.str());
}

/// What setConfig writes: every key with its text, and the lists whose elements it replaces.
struct ConfigChanges
{
    // Names without the "[]"; their old elements are removed before any of the values is written.
    std::vector<std::string> replacedLists;
    // Written in this order, so of two texts for the same key the later one stays.
    std::vector<std::pair<std::string, std::string>> values;
};

/// Adds the text to store for a member of the page's JSON. The page sends secrets back as
/// the mask: that keeps the old value, and a secret that was not there stays absent.
void addValue(const QuilixConfig& config, const std::string& key,
              const Poco::Dynamic::Var& value, ConfigChanges& changes)
{
    // An empty value has no text: a null member ends the command before anything is saved.
    const std::string text = value.convert<std::string>();
    // The mask is special only under a secret key; under another key the same text is stored as it
    // is.
    if (text != ConfigKeys::Mask || !ConfigKeys::isSecret(key))
        changes.values.emplace_back(key, text);
    else if (config.has(key))
        changes.values.emplace_back(key, config.getString(key));
}

[[noreturn]] void refuseKey(const std::string& key)
{
    // The key is input that failed the check, so the log gets its cut, printable form and the
    // exception does not name it.
    LOG_WRN("setConfig refused, not a configuration key: '" << loggableKey(key) << "'");
    throw std::invalid_argument("setConfig: not a configuration key");
}

void addList(const QuilixConfig& config, const std::string& key, const Poco::JSON::Array& items,
             ConfigChanges& changes)
{
    // For a key of fewer than two characters the subtraction wraps and substr returns the whole
    // key; the length test that follows refuses it before compare could raise on such a position.
    const std::string base = key.substr(0, key.size() - 2);
    if (key.size() < 3 || key.compare(key.size() - 2, 2, "[]") != 0 || !ConfigKeys::isValidKey(base)
        || base.back() == ']')
        refuseKey(key);
    // Noted before the elements are looked at, so an empty array clears the list.
    changes.replacedLists.push_back(base);
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        // Each element is an object of "value" and attributes; anything else raises.
        const Poco::JSON::Object::Ptr item = items.getObject(static_cast<unsigned>(i));
        if (!item)
            throw std::invalid_argument("setConfig: a list element is no object");
        // Elements are numbered by their place in the array, so the stored list has no gaps even
        // when the page dropped one from the middle.
        const std::string itemKey = base + '[' + std::to_string(i) + ']';
        for (const auto& member : *item)
        {
            // The name becomes part of a key path, so it must be valid by itself before it is put
            // between "[@" and "]".
            if (member.first != "value" && !ConfigKeys::isValidName(member.first))
                refuseKey(itemKey + "[@" + member.first + ']');
            // For the second element of "a.b[]", "value" goes to a.b[1] and "desc" to
            // a.b[1][@desc].
            const std::string target
                = member.first == "value" ? itemKey : itemKey + "[@" + member.first + ']';
            addValue(config, target, member.second, changes);
        }
    }
}

void setConfig(AdminSocketHandler& handler, const std::string& token)
{
    Poco::JSON::Object::Ptr object;
    // Text that does not parse gets an answer of its own, while a bad key or element further down
    // raises.
    if (!JsonUtil::parseJSON(decoded(token), object))
    {
        handler.sendTextFrame("setConfigNothing");
        return;
    }
    if (!object)
        throw std::invalid_argument("setConfig: no JSON object");

    // Everything is checked and read before the first change, so a refusal saves nothing and
    // masked list elements still find their old values.
    QuilixConfig config(ZORVWSD::ConfigFile);
    ConfigChanges changes;
    for (const auto& member : *object)
    {
        // extract raises unless the held type is exactly the one asked for, so this test has to
        // come first.
        if (member.second.type() == typeid(Poco::JSON::Array::Ptr))
            addList(config, member.first, *member.second.extract<Poco::JSON::Array::Ptr>(),
                    changes);
        else if (!ConfigKeys::isValidKey(member.first))
            refuseKey(member.first);
        else
            addValue(config, member.first, member.second, changes);
    }

    // Element 0 is removed again and again, which relies on the next one moving up to index 0.
    // Without this step a list cut from three elements to one would keep two old ones.
    for (const std::string& base : changes.replacedLists)
        while (config.has(base + "[0]"))
            config.remove(base + "[0]");
    // Must follow the removals, which would otherwise take the new elements away again.
    for (const auto& change : changes.values)
        config.setString(change.first, change.second);
    config.saveTo(ZORVWSD::ConfigFile);
    // Just the number is logged, as the values may hold secrets.
    LOG_INF("Admin console saved " << changes.values.size() << " configuration values.");
    handler.sendTextFrame("setConfigOk");
}

// Both callers pass the result of getDocType, not the word they were sent, and stop before this
// when it is empty.
std::string uiConfigPath(const std::string& docType, const char* file)
{
    return ZORVWSD::FileServerRoot + "/vistrel/dist/uiconfig/" + docType + '/' + file;
}

void getMenu(AdminSocketHandler& handler, const std::string& word, const std::string& type)
{
    const std::string docType = ConfigKeys::getDocType(type);
    if (docType.empty())
    {
        // The word is echoed so that one function serves both commands: a bad type gives
        // "getMenuError" or "getMenuPermError".
        handler.sendTextFrame(word + "Error '" + type + "' is invalid.");
        return;
    }
    std::ifstream in(uiConfigPath(docType, word == "getMenu" ? "menubar.json" : "perm.json"),
                     std::ios::binary);
    // Stays the answer when the file cannot be opened, so a missing file reads as an empty object
    // rather than an error.
    std::string content = "{}";
    if (in)
    {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        content = bytes.str();
    }
    handler.sendTextFrame(word + ' ' + type + ' ' + content);
}

bool isJsonObject(const std::string& text)
{
    try
    {
        Poco::JSON::Parser parser;
        // Arrays parse as well but are not objects: "[1]" gives false.
        return parser.parse(text).type() == typeid(Poco::JSON::Object::Ptr);
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void updateMenuPerm(AdminSocketHandler& handler, const std::string& type,
                    const std::string& token)
{
    const std::string docType = ConfigKeys::getDocType(type);
    if (docType.empty())
    {
        handler.sendTextFrame("updateMenuPermError '" + type + "' is invalid.");
        return;
    }
    // The web client reads the file as JSON: a text it cannot parse is never stored.
    const std::string content = decoded(token);
    // Stays false both for bad JSON and for a failed write; the page gets the same error for
    // either, and the log tells them apart.
    bool saved = false;
    if (isJsonObject(content))
    {
        try
        {
            // The mode matters just for a file that does not exist yet; an existing one keeps its
            // permission bits.
            ConfigFileWrite::save(uiConfigPath(docType, "perm.json"), content, 0644);
            saved = true;
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("updateMenuPerm: " << exc.what());
        }
    }
    else
        LOG_WRN("updateMenuPerm: the permissions of " << type << " are no JSON object.");
    handler.sendTextFrame(saved ? "updateMenuPermOK " + type
                                : "updateMenuPermError '" + type + "' perm.json.");
}
} // namespace

namespace ConfigCommands
{
std::string makePasswordRecord(const std::string& password, int iterations)
{
    unsigned char salt[SaltBytes];
    unsigned char key[KeyBytes];
    // The key is derived only once the salt is filled, and a failure of either step raises, so no
    // record is built from unset bytes.
    if (RAND_bytes(salt, sizeof(salt)) != 1
        || PKCS5_PBKDF2_HMAC(password.c_str(), static_cast<int>(password.size()), salt,
                             sizeof(salt), iterations, EVP_sha512(), sizeof(key), key)
               != 1)
        throw std::runtime_error("Cannot derive the password's key");
    // The iteration count and the salt travel with the key, since a check has to repeat the
    // derivation with the same ones. With 10000 iterations the record is 14 + 5 + 1 + 256 + 1 +
    // 256 = 533 characters long.
    return "pbkdf2.sha512." + std::to_string(iterations) + '.' + lowerHex(salt, sizeof(salt))
           + '.' + lowerHex(key, sizeof(key));
}

bool run(AdminSocketHandler& handler, const StringVector& tokens)
{
    handler.getAdmin().getModel().assertCorrectThread();
    const std::size_t count = tokens.size();
    if (tokens.equals(0, "isConfigAuthOk") && count == 3)
        answerConfigAuth(handler, tokens);
    else if (tokens.equals(0, "setAdminPassword") && count == 3)
        setAdminPassword(handler, tokens[1], tokens[2]);
    else if (tokens.equals(0, "getConfig") && count >= 2)
        getConfig(handler, tokens);
    else if (tokens.equals(0, "setConfig") && count == 2)
        setConfig(handler, tokens[1]);
    else if ((tokens.equals(0, "getMenu") || tokens.equals(0, "getMenuPerm")) && count == 2)
        getMenu(handler, tokens[0], tokens[1]);
    else if (tokens.equals(0, "updateMenuPerm") && count == 3)
        updateMenuPerm(handler, tokens[1], tokens[2]);
    else
        return false;
    // True means the command was taken, not that it succeeded: a wrong password or an invalid
    // document type also ends here, its refusal already sent.
    return true;
}
} // namespace ConfigCommands
