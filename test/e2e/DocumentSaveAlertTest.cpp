// What a kit says to every user: "errortoall:" reaches the clients of every document, a flood
// of it from one kit is cut, and a kit line that names no client is dropped.
#include "DocumentSaveFixture.hpp"

#include <regex>

using document_e2e::countFrames;

namespace
{
class DocumentSaveAlert : public DocumentSaveFixture
{
};

const std::string DiskFull = "error: cmd=internal kind=diskfull";

/// Reads until nothing came for a while (at most a bounded time in all).
void drain(document_e2e::DocumentClient& client)
{
    const auto deadline = document_e2e::Clock::now() + std::chrono::seconds(30);
    while (document_e2e::Clock::now() < deadline
           && !client.nextText(std::chrono::seconds(3)).empty())
    {
    }
}
} // namespace

TEST_F(DocumentSaveAlert, ErrorToAllReachesTheClientsOfEveryDocument)
{
    startSaveServer(std::string(), { { "SORVANE_DEVKIT_ERRORTOALL", "1" },
                                     { "SORVANE_DEVKIT_STRAY_LINE", "stray words of a kit" } });
    Editor first = openEditor(document("first.odt"));
    ASSERT_TRUE(document_e2e::waitFrames(*first.client, DiskFull, 1)) << tail();
    Editor second = openEditor(document("second.odt"));
    EXPECT_TRUE(document_e2e::waitFrames(*second.client, DiskFull, 1)) << tail();
    EXPECT_TRUE(document_e2e::waitFrames(*first.client, DiskFull, 2))
        << "the second document's kit reaches the first document's client";

    // The log names the message by its abbreviation: its id, then its text.
    const std::regex dropped("Unexpected message: \\[(\\S+ )?stray words of a kit\\]");
    EXPECT_TRUE(daemon_test::waitFor(
        [&] { return std::regex_search(_daemon->stderrText(), dropped); }))
        << tail();
    for (Editor* editor : { &first, &second })
        for (const std::string& text : settled(*editor))
            EXPECT_EQ(text.find("stray"), std::string::npos) << text;
}

TEST_F(DocumentSaveAlert, AFloodOfErrorToAllIsCut)
{
    const int flood = 500;
    startSaveServer(std::string(), { { "SORVANE_DEVKIT_ERRORTOALL", std::to_string(flood) } });
    Editor editor = openEditor(document("flood.odt"));
    ASSERT_TRUE(document_e2e::waitFrames(*editor.client, DiskFull, 1)) << tail();
    drain(*editor.client);
    const std::size_t got = countFrames(*editor.client, DiskFull);
    EXPECT_GE(got, 1u);
    EXPECT_LT(got, static_cast<std::size_t>(flood)) << "one kit cannot flood every user";
}
