// A configuration-directory pre-filter turning csv into ods before the kit loads the document:
// the jail path the kit is given, and the load failing when the program does not deliver.
#include "DocumentLoadFixture.hpp"

using document_e2e::itemValue;
using document_e2e::loadItems;

namespace
{
class DocumentLoadPreFilter : public DocumentLoadFixture
{
protected:
    void preFilter(const std::string& commandLine)
    {
        confFile("prefilter.xml", "<config><prefilter><extension>csv</extension>"
                                  "<newextension>ods</newextension><commandline>"
                                  + commandLine + "</commandline></prefilter></config>");
    }
};
} // namespace

TEST_F(DocumentLoadPreFilter, ConvertedDocumentIsWhatTheKitLoads)
{
    preFilter("/bin/cp @INPUT @OUTPUT@");
    startLoadServer();
    const std::string docUri = document("data.CSV", "a,b\n1,2\n");
    auto client = admitted(docUri);
    EXPECT_TRUE(std::regex_search(frame(*client, "commandresult: "), std::regex("\"success\": true")))
        << tail();
    const auto items = loadItems(loadLine(*client, "load url=" + docUri));
    const std::string jail = itemValue(items, "jail");
    const std::string suffix = "data.CSV.ods";
    ASSERT_GE(jail.size(), suffix.size()) << jail << tail();
    EXPECT_EQ(jail.substr(jail.size() - suffix.size()), suffix) << jail;
    EXPECT_NE(client->waitText("status: "), "") << "the kit read the converted file";
}

TEST_F(DocumentLoadPreFilter, ProgramThatFailsOrWritesNothingFailsTheLoad)
{
    // /bin/true ends well but leaves no output: that is no conversion either.
    for (const char* program : { "/bin/false", "/bin/true" })
    {
        SCOPED_TRACE(program);
        preFilter(std::string(program) + " @INPUT @OUTPUT@");
        startLoadServer();
        auto client = connect(document("data.csv", "a,b\n"));
        ASSERT_EQ(client->status(), 101);
        EXPECT_EQ(client->waitText("error: "), "error: cmd=storage kind=loadfailed") << tail();
        TearDown();
    }
}
