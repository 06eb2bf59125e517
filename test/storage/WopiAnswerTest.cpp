// What a broken or hostile host answers never passes for a success: a download, an upload
// answer or a CheckFileInfo that did not come whole fails, one over its bound is refused, and a
// host that trickles its answer holds a request no longer than the time-out.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "WopiStorageFixture.hpp"

namespace
{
using Result = StorageBase::SaveResult::Result;
using Clock = std::chrono::steady_clock;

// The status line alone, without the blank line that ends a head. Cases append their headers and
// that blank line, or leave them out to cut the answer short.
const std::string Ok = "HTTP/1.1 200 OK\r\n";

// Gives the host the literal bytes to send, so a case can have framing that contradicts its body.
WopiHost::Answer wire(const std::string& operation, const std::string& bytes)
{
    WopiHost::Answer answer(operation);
    answer.wire = bytes;
    return answer;
}
} // namespace

TEST_F(WopiStorageTest, ADownloadThatIsNotWholeFailsTheLoadAndLeavesNothing)
{
    // Each answer starts as a good 200 and breaks later: a chunk size that is no number, a missing
    // zero-size last chunk, a head that never ends, or 4 bytes where 40 were announced. A status
    // check alone would accept them all.
    const struct
    {
        const char* name;
        std::string answer;
    } cases[] = {
        { "bad chunk size",
          Ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nstor\r\nnot-hex\r\ned\r\n0\r\n\r\n" },
        { "chunked, cut before the last chunk",
          Ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nstor\r\n" },
        { "only a status line", Ok },
        { "Content-Length short", Ok + "Content-Length: 40\r\n\r\nstor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        host->setFileInfo("r", info("doc.odt"));
        // The host holds a proper document and file information, so the scripted GetFile answer is
        // the one thing that can go wrong.
        host->setContents("r", "stored document");
        host->script(wire("GetFile", c.answer));
        std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
        EXPECT_THROW(storage->loadStorageFileToLocal(token, cookies, lock, ""),
                     StorageConnectionException);
        // A failed load must leave the storage as it was before: not loaded, no path, and no
        // partial file in the jail that could later be taken for the document.
        EXPECT_FALSE(storage->isLoaded());
        EXPECT_EQ("", storage->getRootFilePath());
        EXPECT_FALSE(std::filesystem::exists(jail / "user/docs/doc1/doc.odt"));
    }

    // With neither framing, the host's orderly end ends the body.
    host->reset();
    host->setFileInfo("r", info("doc.odt"));
    // The extra line break ends the head with neither a length nor chunking given. HTTP then lets
    // the closing of the connection mark the end of the body, so this download counts as whole.
    host->script(wire("GetFile", Ok + "\r\nwhole until the end"));
    std::unique_ptr<WopiStorage> storage = loadedInfo("r", token);
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    EXPECT_EQ("whole until the end", readFile(storage->getRootFilePath()));
}

TEST_F(WopiStorageTest, AnUploadAnswerThatIsNotWholeIsAFailedSave)
{
    const std::string json = "{\"LastModifiedTime\":\"2025-01-01T00:00:00.000Z\"}";
    // The cut answers announce 200 bytes and send 20, or send one 5-byte chunk without the closing
    // zero chunk. The last row runs the same steps with a matching length and succeeds, which
    // shows that the failures come from the cuts.
    const struct
    {
        const char* name;
        std::string answer;
        Result expected;
    } cases[] = {
        { "only a status line", Ok, Result::SAVEFAILED },
        { "head without its end", Ok + "Content-Length: 0\r\n", Result::SAVEFAILED },
        { "a 200 whose body is cut",
          Ok + "Content-Length: 200\r\n\r\n" + json.substr(0, 20), Result::SAVEFAILED },
        { "a 200 with a chunked body cut",
          Ok + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"Las\r\n", Result::SAVEFAILED },
        { "a whole 200", Ok + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json,
          Result::OK },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->reset();
        host->setFileInfo("p", info("doc.odt"));
        host->setContents("p", "original");
        std::unique_ptr<WopiStorage> storage = loadedInfo("p", token);
        // The save uploads the local copy, so the document has to be loaded and edited before the
        // broken answer is scripted.
        storage->loadStorageFileToLocal(token, cookies, lock, "");
        writeFile(storage->getRootFilePath(), "edited");
        host->script(wire("PUT", c.answer));
        // The outcome arrives as a result code, not an exception. Taking a cut 200 for OK would
        // report a document as stored without the host's full confirmation.
        EXPECT_EQ(c.expected,
                  storage->saveLocalFileToStorage(token, cookies, lock, "", "", false).getResult());
    }
}

TEST_F(WopiStorageTest, AnswerBodiesOverTheirBoundAreRefused)
{
    // A Content-Length announces the size in advance, while a chunked body shows it only as it is
    // read, so the bound has to hold in both ways of reading.
    for (const bool chunked : { false, true })
    {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        host->reset();
        WopiHost::Answer big("CheckFileInfo", 200, std::string("{\"BaseFileName\":\"a.odt\"}"));
        // 17 MiB, or 17,825,792 bytes, which is over the bound for both operations tried here.
        big.fillBytes = 17 * 1024 * 1024;
        big.chunked = chunked;
        host->script(big);
        std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("big"));
        EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::Exception);

        Poco::JSON::Object fileInfo = info("doc.odt");
        // Announced so that the storage goes on to send the LOCK request whose answer is under
        // test.
        fileInfo.set("SupportsLocks", true);
        host->setFileInfo("l", fileInfo);
        std::unique_ptr<WopiStorage> locking = loadedInfo("l", token);
        WopiHost::Answer bigLock("LOCK", 200, std::string());
        bigLock.fillBytes = 17 * 1024 * 1024;
        bigLock.chunked = chunked;
        host->script(bigLock);
        // An oversized lock answer means the lock was not obtained. It is reported as false, where
        // the file information above throws.
        EXPECT_FALSE(locking->updateLockState(token, cookies, lock, true));
    }
}

TEST_F(WopiStorageTest, ADrippingHostHoldsARequestNoLongerThanTheTimeOut)
{
    // The two limits differ on purpose, 2 seconds for the time-out and 4 for a load, so the
    // elapsed time tells which of them ended a request.
    restart({ { "net.connection_timeout_secs", "2" }, { "per_document.limit_load_secs", "4" } });
    host->setFileInfo("d", info("doc.odt"));
    host->setContents("d", "document");
    // Each small piece arrives well within the time-out, so a limit that started afresh with every
    // read would never expire. The request as a whole has to be timed.
    const auto drip = [](const std::string& operation, std::optional<std::string> body)
    {
        WopiHost::Answer answer(operation, 200, std::move(body));
        answer.dripSecs = 0.2;
        return answer;
    };
    // Measured on the steady clock, so a change of the system time cannot distort the result.
    const auto elapsedFrom = [](Clock::time_point start)
    { return std::chrono::duration<double>(Clock::now() - start).count(); };

    host->script(drip("CheckFileInfo", std::string("{\"BaseFileName\":\"doc.odt\"}")));
    Clock::time_point start = Clock::now();
    std::unique_ptr<WopiStorage> storage = makeStorage(host->fileUri("d"));
    // Ends with a time-out exception, not with a parse error on the part that had arrived.
    EXPECT_THROW(storage->getWOPIFileInfo(token, cookies, lock), Poco::TimeoutException);
    EXPECT_LT(elapsedFrom(start), 10) << "the answer would take a minute";

    // The head of a download is bounded by the time-out, its body by the load limit.
    storage = loadedInfo("d", token);
    WopiHost::Answer slowBody
        = wire("GetFile", Ok + "Content-Length: 400\r\n\r\n" + std::string(400, 'x'));
    // A shorter pause than above, so that the head gets through within the time-out and the body
    // is what runs into the load limit.
    slowBody.dripSecs = 0.02;
    host->script(slowBody);
    start = Clock::now();
    EXPECT_THROW(storage->loadStorageFileToLocal(token, cookies, lock, ""),
                 Poco::TimeoutException);
    const double downloadTime = elapsedFrom(start);
    // Three seconds lies between the two limits: ending sooner would mean that the 2-second
    // time-out had cut off the body as well.
    EXPECT_GT(downloadTime, 3) << "the body may take the load limit, beyond the time-out";
    EXPECT_LT(downloadTime, 12);
    EXPECT_FALSE(storage->isLoaded());

    // The previous storage never loaded, so a fresh one is taken. The slow answer has been used up
    // by now, and the stored document loads normally.
    storage = loadedInfo("d", token);
    storage->loadStorageFileToLocal(token, cookies, lock, "");
    host->script(drip("PUT", std::string("{}")));
    start = Clock::now();
    // When saving, the same time-out comes back as SAVEFAILED instead of an exception.
    EXPECT_EQ(Result::SAVEFAILED,
              storage->saveLocalFileToStorage(token, cookies, lock, "", "", false).getResult());
    EXPECT_LT(elapsedFrom(start), 10);
}
