/*
 * Checks which storage StorageBase::create picks for a URI, which hosts the WOPI list lets in, and
 * what the path, size and name helpers of StorageBase return. storageFor folds a created storage
 * and a refusal into one string, so a table can hold both kinds of outcome in one column. Tests on
 * StorageSettings call configure before asking anything, because the switches and host lists are
 * read by StorageBase::initialize and stay in force until the next call. The StorageBaseTest cases
 * configure nothing and work on a LocalStorage or on static functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/URI.h>

#include "../support/TempDir.hpp"
#include "LocalStorage.hpp"
#include "StorageTestFixture.hpp"
#include "Unit.hpp"
#include "WopiStorage.hpp"

namespace
{
using Settings = std::map<std::string, std::string>;

/// What create gives for the URI: "local", "wopi", or the refusal's kind and text.
std::string storageFor(const std::string& uri,
                       StorageBase::Requester requester = StorageBase::Requester::Client)
{
    // Just these two exception types become text. Anything else leaves the function and fails the
    // test that called it.
    try
    {
        const std::unique_ptr<StorageBase> storage
            = StorageBase::create(Poco::URI(uri), "/tmp/jails/1", "/user/docs/1", requester);
        // The cast also gives null for a null storage, so a create that returned nothing would
        // come out as "other" and match no expected value.
        if (dynamic_cast<LocalStorage*>(storage.get()))
            return "local";
        if (dynamic_cast<WopiStorage*>(storage.get()))
            return "wopi";
        return "other";
    }
    catch (const UnauthorizedRequestException& exc)
    {
        return std::string("unauthorized: ") + exc.what();
    }
    catch (const BadRequestException& exc)
    {
        return std::string("bad request: ") + exc.what();
    }
}

// One text covers several causes: a storage type that is switched off, and a file path that a
// conversion may not open. A row expecting it shows that the URI was refused, not which check
// refused it.
const std::string NoStorage = "bad request: No Storage configured or invalid URI.";

std::string notAllowed(const std::string& host)
{
    return "unauthorized: No acceptable WOPI hosts found matching the target host [" + host
           + "] in config.";
}
} // namespace

// Adds nothing to StorageSettings but a suite name of its own. The inherited TearDown reads the
// defaults again, so no host list outlives its test.
class WopiHostListTest : public StorageSettings
{
};

TEST_F(WopiHostListTest, AllowAndDenyPatterns)
{
    // Entries are regular expressions, hence the escaped dots. Setting host[0] displaces the
    // built-in localhost entry, which is why localhost is refused in the second case. A denial
    // wins in either order, and bad\.example acts as one although the case gives it no [@allow]
    // value.
    const struct
    {
        const char* what;
        Settings settings;
        // Each host is paired with the answer expected from allowedWopiHost.
        std::vector<std::pair<std::string, bool>> hosts;
    } cases[] = {
        { "the built-in list allows localhost only",
          {},
          { { "localhost", true }, { "LOCALHOST", true }, { "wopi.example", false } } },
        { "an empty entry does not end the list",
          { { "storage.wopi.host[0]", "" },
            { "storage.wopi.host[1]", "wopi\\.example" },
            { "storage.wopi.host[1][@allow]", "true" } },
          { { "wopi.example", true }, { "localhost", false } } },
        { "patterns ignore case and must cover the whole host",
          { { "storage.wopi.host[0]", "wopi\\.example" },
            { "storage.wopi.host[0][@allow]", "true" } },
          { { "WOPI.Example", true },
            { "wopi.example.evil", false },
            { "xwopi.example", false } } },
        { "allowed, then denied: denied",
          { { "storage.wopi.host[0]", "wopi\\.example" },
            { "storage.wopi.host[0][@allow]", "true" },
            { "storage.wopi.host[1]", "wopi\\.example" },
            { "storage.wopi.host[1][@allow]", "false" } },
          { { "wopi.example", false } } },
        { "denied, then allowed: still denied",
          { { "storage.wopi.host[0]", "wopi\\.example" },
            { "storage.wopi.host[0][@allow]", "false" },
            { "storage.wopi.host[1]", "wopi\\.example" },
            { "storage.wopi.host[1][@allow]", "true" } },
          { { "wopi.example", false } } },
        { "a deny pattern takes hosts out of a wider allowance",
          { { "storage.wopi.host[0]", ".*\\.example" },
            { "storage.wopi.host[0][@allow]", "true" },
            { "storage.wopi.host[1]", "bad\\.example" } },
          { { "good.example", true }, { "bad.example", false } } },
        { "an invalid expression matches nothing",
          { { "storage.wopi.host[0]", "wopi(" }, { "storage.wopi.host[0][@allow]", "true" } },
          { { "wopi(", true }, { "wopi", false } } },
        { "WOPI storage disabled allows no host",
          { { "storage.wopi[@allow]", "false" } },
          { { "localhost", false } } },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the defaults again. The second case refuses the localhost that
        // the first allowed, so initialize has to replace the lists it built before, not add to
        // them.
        configure(c.settings);
        for (const auto& host : c.hosts)
            EXPECT_EQ(host.second, StorageBase::allowedWopiHost(host.first))
                << c.what << ": " << host.first;
    }
}

class StorageCreateTest : public StorageSettings
{
};

// Each row goes through the whole of create: the storage switches, the host list and the requester
// together decide between a storage and one of the two refusals.
TEST_F(StorageCreateTest, StorageChosenPerUriAndSetting)
{
    using Requester = StorageBase::Requester;
    // Local files are off by default: the same two URIs that open with this setting are refused
    // with empty settings.
    const Settings fileOn{ { "storage.filesystem[@allow]", "true" } };
    // With WOPI off even localhost gets the general refusal, not the one that names the host, so
    // this switch comes before the host list.
    const Settings wopiOff{ { "storage.wopi[@allow]", "false" } };
    const Settings exampleAllowed{ { "storage.wopi.host[0]", "wopi\\.example" },
                                   { "storage.wopi.host[0][@allow]", "true" } };
    const Settings localhostDenied{ { "storage.wopi.host[0]", "localhost" },
                                    { "storage.wopi.host[0][@allow]", "false" } };
    const Settings loopbackDenied{ { "storage.wopi.host[0]", "127\\.0\\.0\\..*" },
                                   { "storage.wopi.host[0][@allow]", "false" } };
    const struct
    {
        Settings settings;
        std::string uri;
        // Decides the convert-to rows. A conversion may open a file exactly one directory below
        // /tmp/convert-to: abc/a.docx passes, while a.docx, abc/x/a.docx and a path that climbs
        // out with ".." are refused.
        Requester requester;
        std::string expected;
    } cases[] = {
        { fileOn, "file:///srv/docs/a.odt", Requester::Client, "local" },
        { fileOn, "docs/a.odt", Requester::Client, "local" },
        { {}, "file:///srv/docs/a.odt", Requester::Client, NoStorage },
        { {}, "docs/a.odt", Requester::Client, NoStorage },
        // A conversion's temporary file is local only for the conversion itself.
        { {}, "file:///tmp/convert-to/abc/a.docx", Requester::Conversion, "local" },
        { {}, "file:///tmp/convert-to/abc/a.docx", Requester::Client, NoStorage },
        { {}, "file:///tmp/convert-to/a.docx", Requester::Conversion, NoStorage },
        { {}, "file:///tmp/convert-to/abc/../../../etc/passwd", Requester::Conversion, NoStorage },
        { {}, "file:///tmp/convert-to/abc/x/a.docx", Requester::Conversion, NoStorage },
        { exampleAllowed, "https://wopi.example/wopi/files/1", Requester::Client, "wopi" },
        { exampleAllowed, "http://wopi.example:8080/wopi/files/1", Requester::Client, "wopi" },
        { exampleAllowed, "https://203.0.113.9/wopi/files/1", Requester::Client,
          notAllowed("203.0.113.9") },
        { wopiOff, "https://localhost/wopi/files/1", Requester::Client, NoStorage },
        // Same-host WOPI hosts need no pattern ...
        { exampleAllowed, "https://127.0.0.1/wopi/files/1", Requester::Client, "wopi" },
        { exampleAllowed, "https://localhost/wopi/files/1", Requester::Client, "wopi" },
        // ... but a deny pattern shuts them out.
        { localhostDenied, "https://localhost/wopi/files/1", Requester::Client,
          notAllowed("localhost") },
        { loopbackDenied, "https://127.0.0.1/wopi/files/1", Requester::Client,
          notAllowed("127.0.0.1") },
        { loopbackDenied, "https://localhost/wopi/files/1", Requester::Client, "wopi" },
    };
    for (const auto& c : cases)
    {
        configure(c.settings);
        EXPECT_EQ(c.expected, storageFor(c.uri, c.requester)) << c.uri;
    }
}

namespace
{
/// A test hook that takes over storage creation, with or without making a storage.
class StorageHooks : public UnitWSD
{
public:
    // With false the hook claims the request but leaves the storage pointer empty.
    explicit StorageHooks(bool makeStorage)
        : _makeStorage(makeStorage)
    {
    }

    // Makes a LocalStorage whatever the scheme, so a "local" result for an https URI can have come
    // from nowhere but this hook.
    bool createStorage(const Poco::URI& uri, const std::string& jailRoot,
                       const std::string& jailPath, std::unique_ptr<StorageBase>& storage) override
    {
        if (_makeStorage)
            storage = std::make_unique<LocalStorage>(uri, jailRoot, jailPath);
        // True tells create that the matter is settled. It then does not go on to its own choice,
        // even if the pointer is still null.
        return true;
    }

private:
    bool _makeStorage;
};
} // namespace

TEST_F(StorageCreateTest, TestHookComesFirst)
{
    // Local files are allowed throughout, so the refusal further down is the hook's doing and not
    // the setting's.
    configure({ { "storage.filesystem[@allow]", "true" } });
    UnitBase::Global.reset(new StorageHooks(true));
    // No setting allows this host; without the hook the answer would be a refusal.
    EXPECT_EQ("local", storageFor("https://203.0.113.9/wopi/files/1"));
    UnitBase::Global.reset(new StorageHooks(false));
    // A hook that makes nothing ends in the ordinary refusal. create neither returns null nor
    // falls back to the local storage that the settings would permit.
    EXPECT_EQ(NoStorage, storageFor("file:///srv/docs/a.odt"));
    // The hook is global to the process and has to go before other tests create storages. The same
    // URI opening again shows that normal selection is back.
    UnitBase::Global.reset();
    EXPECT_EQ("local", storageFor("file:///srv/docs/a.odt"));
}

TEST(StorageBaseTest, NewStorageHasNoFileInformationYet)
{
    // Constructed but not loaded, so the getters below show the initial values callers meet before
    // any file information has arrived.
    const LocalStorage storage(Poco::URI("file:///srv/docs/a.odt"), "/tmp/jails/1", "/user/docs");
    EXPECT_EQ("", storage.getFileInfo().getFilename());
    // Unlike the file name, the owner has a non-empty value from the start, so an empty check on
    // it does not tell whether information was read.
    EXPECT_EQ("zorv", storage.getFileInfo().getOwnerId());
    EXPECT_EQ(std::chrono::system_clock::time_point(), storage.getFileInfo().getModifiedTime());
    EXPECT_FALSE(storage.isLoaded());
    EXPECT_EQ("", storage.getRootFilePath());
}

TEST(StorageBaseTest, SaveResultCodesKeepTheirNumbers)
{
    using R = StorageBase::SaveResult;
    // The position in the array is the number expected: OK is 0, CODE401 is 2, CODE551 is 12. A
    // new enumerator placed in the middle shifts those after it and fails here; one added at the
    // end goes unnoticed until it is listed.
    const R::Result order[] = { R::OK,        R::SAVEDISKFULL, R::CODE401,  R::CODE403,
                                R::DOCUMENTCONFLICT, R::CONFLICT, R::SAVEFAILED, R::CODE404,
                                R::CODE413,   R::CODE500,      R::CODE501,  R::CODE499,
                                R::CODE551 };
    for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
        EXPECT_EQ(i, static_cast<int>(order[i]));
}

TEST(StorageBaseTest, FileSize)
{
    TempDir dir;
    EXPECT_EQ(5, StorageBase::getFileSize(dir.write("five", "12345")));
    EXPECT_EQ(0, StorageBase::getFileSize(dir.write("empty", "")));
    // A missing file gives -1, which keeps it apart from an empty one with size 0. Callers must
    // test for the negative value before using the size.
    EXPECT_EQ(-1, StorageBase::getFileSize(dir / "missing"));
}

TEST(StorageBaseTest, LocalRootPathJoinsAndCreatesTheDirectory)
{
    TempDir dir;
    // A leading slash must make no difference. Joining with std::filesystem's operator/ would let
    // an absolute right-hand path replace the jail root, and "/user/docs/abc" would then land
    // outside the temporary directory.
    const struct
    {
        std::string jailPath;
        std::string expected;
    } cases[] = {
        { "/user/docs/abc", dir / "user/docs/abc" },
        { "user/docs/def", dir / "user/docs/def" },
    };
    for (const auto& c : cases)
    {
        const LocalStorage storage(Poco::URI("file:///srv/a.odt"), dir.path(), c.jailPath);
        EXPECT_EQ(c.expected, storage.getLocalRootPath()) << c.jailPath;
        // Checked after getLocalRootPath has run, since the directory is expected as a result of
        // using the storage and is not made by the test.
        EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.jailPath;
    }
}

TEST(StorageBaseTest, SafeLocalNameStaysInItsDirectory)
{
    // What follows the last slash is kept, so "dir/" gives an empty name. Of the dot names just
    // "." and ".." are emptied; "..." is an ordinary file name. Control bytes, NUL and 0x7f each
    // become "_", while UTF-8 bytes and backslashes stay. The NUL row passes its length, as the
    // literal would otherwise end at "a". Callers have to handle an empty result.
    const struct
    {
        std::string name;
        std::string expected;
    } cases[] = {
        { "report.odt", "report.odt" },
        { "r\xc3\xa9sum\xc3\xa9 2024.docx", "r\xc3\xa9sum\xc3\xa9 2024.docx" },
        { "../../etc/passwd", "passwd" },
        { "/etc/cron.d/job", "job" },
        { "dir/", "" },
        { "", "" },
        { ".", "" },
        { "..", "" },
        { "a/..", "" },
        { "...", "..." },
        { "a\nb\r.odt", "a_b_.odt" },
        { std::string("a\0b", 3), "a_b" },
        { "tab\there\x7f", "tab_here_" },
        { "back\\slash.odt", "back\\slash.odt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, StorageBase::safeLocalName(c.name)) << c.name;
}
