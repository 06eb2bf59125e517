/*
 * Checks the ModuleTable queries on hand-built maps: lookup by name, the list of details and the
 * admin list as JSON. The modules are plain Base objects that moduleNamed fills with a Detail, so
 * no library or description file is involved. The maps are written out of key order and some hold
 * null entries, so the results show that the order comes from the key and that null entries are
 * passed over.
 */
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include "Base.hpp"
#include "ModuleTable.hpp"

using Quilix::ModuleMap;
using Quilix::Module::Base;
using Quilix::Module::Detail;

namespace
{
// The version serves as a tag that tells apart modules sharing a name; an empty adminServiceURI
// stands for a module without an admin page.
std::shared_ptr<Base> moduleNamed(const std::string& name, const std::string& version,
                                  const std::string& adminServiceURI = "")
{
    Detail detail;
    detail.name = name;
    detail.version = version;
    detail.adminServiceURI = adminServiceURI;
    auto module = std::make_shared<Base>();
    module->setDetail(detail);
    return module;
}

/// The names in an admin module list, checking that it parses as a JSON array.
std::vector<std::string> namesIn(const std::string& json)
{
    const auto array = Poco::JSON::Parser().parse(json).extract<Poco::JSON::Array::Ptr>();
    std::vector<std::string> names;
    // An element that is no object, or has no name, makes Poco throw here, which fails the calling
    // test.
    for (std::size_t i = 0; i < array->size(); ++i)
        names.push_back(array->getObject(i)->getValue<std::string>("name"));
    return names;
}

TEST(ModuleLoadingListsTest, SharedNameFindsTheFirstKey)
{
    // By key the order is /conf/a.xml, /lib/a.so, /lib/b.so, /lib/c.so, so "same" gives version
    // "a" although "b" is written first. The search for "other" has to get past the null entry.
    const ModuleMap modules{
        { "/lib/b.so", moduleNamed("same", "b") },
        { "/conf/a.xml", moduleNamed("same", "a") },
        { "/lib/a.so", nullptr },
        { "/lib/c.so", moduleNamed("other", "c") },
    };
    const auto found = Quilix::ModuleTable::findByName(modules, "same");
    ASSERT_TRUE(found);
    EXPECT_EQ("a", found->getDetail().version);
    EXPECT_EQ("c", Quilix::ModuleTable::findByName(modules, "other")->getDetail().version);
    // Names match exactly: case, a missing letter and a trailing blank all count, and an empty
    // name finds nothing.
    for (const std::string name : { "Same", "sam", "same ", "" })
        EXPECT_FALSE(Quilix::ModuleTable::findByName(modules, name)) << '"' << name << '"';
}

TEST(ModuleLoadingListsTest, DetailsInKeyOrderWithoutEmptyEntries)
{
    const ModuleMap modules{
        { "/lib/z.so", moduleNamed("z", "1") },
        { "/lib/empty.so", nullptr },
        { "/conf/m.xml", moduleNamed("m", "2") },
    };
    std::vector<std::string> names;
    for (const Detail& detail : Quilix::ModuleTable::allDetails(modules))
        names.push_back(detail.name);
    EXPECT_EQ((std::vector<std::string>{ "m", "z" }), names);
}

TEST(ModuleLoadingListsTest, AdminListHoldsModulesWithAnAdminPage)
{
    struct Case
    {
        std::string name;
        ModuleMap modules;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        { "none at all", {}, {} },
        { "none with an admin page",
          { { "/a.so", moduleNamed("a", "1") }, { "/b.so", nullptr } },
          {} },
        { "one", { { "/a.so", moduleNamed("a", "1") }, { "/b.so", moduleNamed("b", "1", "/b/") } },
          { "b" } },
        { "two in key order",
          { { "/z.so", moduleNamed("z", "1", "/z/") },
            { "/m.so", moduleNamed("m", "1") },
            { "/c.xml", moduleNamed("c", "1", "/c/") } },
          { "c", "z" } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string json = Quilix::ModuleTable::adminDetailsJson(c.modules, "");
        EXPECT_EQ(c.listed, namesIn(json));
        if (c.listed.empty())
        {
            EXPECT_EQ("[]", json);
        }
        else
        {
            // namesIn sees only the parsed form, so the text is checked too. The search for blanks
            // works because no value in the table contains one.
            EXPECT_EQ("[{", json.substr(0, 2));
            EXPECT_EQ("}]", json.substr(json.size() - 2));
            EXPECT_EQ(std::string::npos, json.find(",]"));
            EXPECT_EQ(std::string::npos, json.find_first_of(" \n"));
        }
    }
}
} // namespace
