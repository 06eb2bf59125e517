// One client's huge tile batch beside another editor, with our kit: the editor's typing and
// saving are answered while the batch is pending, the batch's client leaving drops its queued
// renderings, and a shutdown waits for the save of a kit that is busy rendering.
#include "DocumentSaveFixture.hpp"

#include "TileDesc.hpp"

using namespace std::chrono_literals;

namespace
{
/// A batch of columns by rows tiles of 4096 by 4096 pixels.
std::string largeBatch(int columns, int rows)
{
    std::string xs;
    std::string ys;
    for (int row = 0; row < rows; ++row)
    {
        for (int column = 0; column < columns; ++column)
        {
            xs += (xs.empty() ? "" : ",") + std::to_string(column * 3840);
            ys += (ys.empty() ? "" : ",") + std::to_string(row * 3840);
        }
    }
    return "tilecombine nviewid=0 part=0 width=4096 height=4096 tileposx=" + xs + " tileposy=" + ys
           + " tilewidth=3840 tileheight=3840";
}

/// The tiles the kit's recorded lines ask for.
std::size_t tilesAsked(const std::vector<std::string>& lines)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
    {
        if (line.rfind("tilecombine ", 0) == 0)
            count += TileCombined::parse(line).getTiles().size();
        else if (line.rfind("tile ", 0) == 0)
            ++count;
    }
    return count;
}

class DocumentTileBatch : public DocumentSaveFixture
{
protected:
    /// Types the text; whether its echo came within the limit.
    static bool typeEchoed(Editor& editor, const std::string& text, std::chrono::milliseconds limit)
    {
        const std::size_t before = document_e2e::countFrames(*editor.client, "invalidatetiles:");
        editor->send("textinput id=0 text=" + document_e2e::uriEncoded(text, "&=+#;/?:@%"));
        return document_e2e::waitFrames(*editor.client, "invalidatetiles:", before + 1, limit);
    }
};
} // namespace

TEST_F(DocumentTileBatch, AnEditorIsAnsweredBesideAnotherClientsBatchAndItsLeavingDropsTheBatch)
{
    // Each of the kit's renderings takes 200 ms and little CPU: the batch stays pending.
    startSaveServer("", { { "SORVANE_DEVKIT_SLOW_TILES_MS", "200" },
                          { "SORVANE_DEVKIT_CHEAP_TILES", "1" } });
    // A host's document: only an upload changes what is stored.
    const std::string docUri = wopiDocument("batch.odt", writer(), "stored");
    Editor editor = openEditor(docUri);
    Editor batch = openEditor(docUri);
    ASSERT_EQ(editor.kit, batch.kit);

    batch->send(largeBatch(50, 40));
    ASSERT_TRUE(waitKitLog(batch.kit, "tilecombine nviewid=0 part=0 width=4096 ")) << tail();

    EXPECT_TRUE(typeEchoed(editor, " typed", 1s)) << "the keystroke waited for the batch";
    const std::size_t results = document_e2e::countFrames(*editor.client, "unocommandresult:");
    editor->send("save dontTerminateEdit=1 dontSaveIfUnmodified=1");
    EXPECT_TRUE(document_e2e::waitFrames(*editor.client, "unocommandresult:", results + 1, 5s))
        << "the save waited for the batch";
    EXPECT_EQ("stored typed", waitHostContents("batch.odt", "stored typed"));
    EXPECT_TRUE(typeEchoed(editor, " unsaved", 1s));

    batch->leave();
    ASSERT_TRUE(waitKitLog(batch.kit, "canceltiles ")) << kitLog(batch.kit);
    // The kit answers the editor only after all it got before: the batch's client is gone by
    // then and nothing more of its batch is asked for.
    editor->send("commandvalues command=.uno:CharFontName");
    ASSERT_FALSE(editor->waitText("commandvalues: ").empty()) << tail();
    const std::vector<std::string> afterCancel = kitLinesAfter(batch.kit, "canceltiles ");
    EXPECT_EQ(0u, tilesAsked(afterCancel)) << ::testing::PrintToString(afterCancel);
    // Four pending at a time, and never more than the batch client's 200 tiles on fly.
    EXPECT_LE(tilesAsked(kitLinesAfter(batch.kit, "session ")), 204u);

    EXPECT_EQ(terminate(), 0) << tail();
    EXPECT_EQ("stored typed unsaved", wopi().contents("batch.odt").value_or("<no file>"));
}

TEST_F(DocumentTileBatch, ShutdownWaitsForTheSaveOfAKitBusyRenderingLongerThanUsual)
{
    // One rendering keeps the kit busy for 10 s, longer than the usual wait for a save's answer
    // and the broker's flushing after it.
    startSaveServer("", { { "SORVANE_DEVKIT_SLOW_TILES_MS", "10000" },
                          { "SORVANE_DEVKIT_CHEAP_TILES", "1" } });
    const std::string docUri = wopiDocument("busy.odt", writer(), "stored");
    Editor editor = openEditor(docUri);
    editor->send("tile nviewid=0 part=0 width=4096 height=4096 tileposx=0 tileposy=0 "
                 "tilewidth=3840 tileheight=3840");
    ASSERT_TRUE(waitKitLog(editor.kit, "tile  nviewid=0 part=0 width=4096 ")) << tail();

    // The kit hears of the edit and the save only once it is done: the broker never learns
    // that the document was modified before it is told to stop.
    editor->send("textinput id=0 text=" + document_e2e::uriEncoded(" busy", "&=+#;/?:@%"));
    editor->send("save dontTerminateEdit=1 dontSaveIfUnmodified=1");
    // Nothing more from the client, not even a ping: it would count as an edit since the save.
    ASSERT_TRUE(_daemon->waitForStderr("Saving doc [")) << tail();
    EXPECT_EQ(terminate(), 0) << tail();
    EXPECT_EQ("stored busy", wopi().contents("busy.odt").value_or("<no file>")) << tail();
}
