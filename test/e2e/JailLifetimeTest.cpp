// Jails come and go with their kits: the forkit removes a kit's jail once the kit has ended and
// the server let it go, after the final upload made from the jailed file.
#include "DocumentSaveFixture.hpp"

#include <filesystem>

namespace
{
class JailLifetime : public DocumentSaveFixture
{
protected:
    /// The jails on disk: directories of the child root that hold the engine directory.
    std::size_t jailsOnDisk() const
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(dir() / "jails"), ec))
            if (fs::exists(entry.path() / "cv", ec))
                ++count;
        return count;
    }
};
} // namespace

TEST_F(JailLifetime, FiftyDocumentsOpenedAndClosedLeaveOnlyTheOpenAndTheSpareKitsJails)
{
    startSaveServer();
    Editor kept = openEditor(document("kept.odt", "kept"));

    for (int i = 0; i < 50; ++i)
    {
        const std::string name = "doc" + std::to_string(i) + ".odt";
        // Every tenth goes to the host with an edit, whose final upload reads the jailed file.
        const bool remote = i % 10 == 0;
        Editor editor = openEditor(remote ? wopiDocument(name, writer(), "stored")
                                          : document(name, "local"));
        ASSERT_FALSE(editor.sid.empty()) << name << tail();
        if (remote)
        {
            type(editor, " typed");
            ASSERT_TRUE(waitModified(editor)) << name << tail();
        }
        editor->leave();
        if (remote)
        {
            EXPECT_EQ(waitHostContents(name, "stored typed"), "stored typed") << name << tail();
        }
    }

    // The kept document's and the spare kit's; one more may be on its way into the pool.
    EXPECT_TRUE(daemon_test::waitFor([&] { return jailsOnDisk() <= 2; }, std::chrono::seconds(30)))
        << jailsOnDisk() << " jails\n"
        << tail();
    EXPECT_GE(jailsOnDisk(), 1u);
    type(kept, " still open");
    EXPECT_TRUE(waitModified(kept)) << tail();
    EXPECT_EQ(save(kept), document_e2e::SavedResult) << tail();
    EXPECT_EQ(daemon_test::slurp(localPath("kept.odt")), "kept still open");
}
