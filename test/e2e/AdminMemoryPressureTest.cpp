// Memory use over the configured share of the machine closes saved documents through the
// brokers' own threads.
#include "DocumentSaveFixture.hpp"

namespace
{
class AdminMemoryPressure : public DocumentSaveFixture
{
};
} // namespace

TEST_F(AdminMemoryPressure, ASavedDocumentIsClosedWhenTheServiceUsesMoreThanItsShare)
{
    // A share no service fits in: every memory sample is over it.
    startSaveServer("<memproportion>0.0001</memproportion>");
    const std::size_t before = _daemon->stderrText().size();
    Editor editor = openEditor(document("big.odt", "saved bytes"));
    ASSERT_FALSE(editor.sid.empty()) << tail();

    // The broker ends its clients with the console's reason.
    EXPECT_TRUE(_daemon->waitForStderr("] with reason: oom", before, std::chrono::seconds(30)))
        << tail();
}
