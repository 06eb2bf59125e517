/*
 * Runs ModuleLoader on real description files and built test plug-ins in the fixture's temporary
 * directories, then compares return values, the module map and the log. A description passes
 * through parsing, the library search, the merging of details and initialisation, and the tests
 * stop at different points of that path. A module ends up in the map under its library's path, or
 * under its description's path when it names no library. The table tests share one loader and one
 * map across their cases, so they clear the map before each case. A LogCapture has to exist before
 * the call whose messages it counts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/LogCapture.hpp"
#include "ModuleLoadingFixture.hpp"
#include "ModuleTable.hpp"

namespace
{
// Adds nothing to the fixture; TEST_F takes the suite name from the class, so this gives the tests
// below a suite name of their own.
class ModuleLoadingTest : public ModuleLoadingFixture
{
};

TEST_F(ModuleLoadingTest, WhichFilesAreDescriptions)
{
    // The library exists, so the cases that name own.so and expect no module cannot pass merely
    // because it is missing.
    install("modloadown", "own.so");
    const std::string good = description(named("mod"), "");
    struct Case
    {
        std::string file;
        std::string content;
        bool isDescription;
        std::size_t modules;
        std::string logged;
    };
    // The return value tells whether the file counts as a description, not whether a module came
    // of it. disabled.xml, badenable.xml and badprivilege.xml all give true with 0 modules, while
    // a module element without an enable attribute gives false. The extension is compared with its
    // case, so upper.XML is no description.
    const Case cases[] = {
        { "plain.xml", good, true, 1, "" },
        { "noenable.xml", description(named("mod"), "own.so", ""), false, 0, "" },
        { "disabled.xml", description(named("mod"), "own.so", "enable=\"false\""), true, 0, "" },
        { "upper.XML", good, false, 0, "" },
        { "noextension", good, false, 0, "" },
        { "backup.xml.bak", good, false, 0, "" },
        { "broken.xml", "<config><module enable=\"true\"></config>", false, 0,
          "Failed to load XML config file : " },
        { "badenable.xml", description(named("mod"), "own.so", "enable=\"maybe\""), true, 0,
          "badenable.xml skipped: " },
        { "badprivilege.xml",
          description(named("mod", "<adminPrivilege>sometimes</adminPrivilege>"), "own.so"), true,
          0, "badprivilege.xml skipped: " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // plain.xml leaves a module behind, which would otherwise be counted in the cases after
        // it.
        modules.clear();
        LogCapture log("trace");
        const std::string path = describe(c.file, c.content);
        EXPECT_EQ(c.isDescription, loader.loadModuleConfig(path));
        EXPECT_EQ(c.modules, modules.size());
        if (!c.logged.empty())
        {
            EXPECT_EQ(1u, log.countLevel("ERR", c.logged)) << log.all();
        }
        else
        {
            // A file that is passed over for its extension, or for a missing or false enable, must
            // not be reported as an error.
            EXPECT_EQ(0u, log.countLevel("ERR")) << log.all();
        }
        // A disabled description loads nothing, not even its library.
        EXPECT_EQ(0u, log.count("Scan Directory: ")) << log.all();
    }
}

TEST_F(ModuleLoadingTest, SyntaxErrorNamesTheValueInItsReason)
{
    LogCapture log("error");
    // The load element is empty, so the enable attribute is the only thing that can fail here. The
    // result is still true, as the file is a description.
    EXPECT_TRUE(loader.loadModuleConfig(
        describe("bad.xml", description(named("mod"), "", "enable=\"maybe\""))));
    EXPECT_NE(std::string::npos, log.find("bad.xml skipped: ").find("maybe")) << log.all();
}

TEST_F(ModuleLoadingTest, WalksSubDirectoriesForXmlFilesOnly)
{
    describe("a.xml", description(named("a"), ""));
    describe("sub/deeper/b.xml", description(named("b"), ""));
    describe("c.XML", description(named("c"), ""));
    describe("d.txt", description(named("d"), ""));
    LogCapture log("debug");
    loader.loadAll();

    std::vector<std::string> keys;
    for (const auto& entry : modules)
        keys.push_back(entry.first);
    // The descriptions name no library, so the keys are their own paths. Only a.xml and b.xml are
    // there: c.XML fails on the case of its extension, d.txt on the extension itself.
    EXPECT_EQ((std::vector<std::string>{ configDir() + "/a.xml",
                                         configDir() + "/sub/deeper/b.xml" }),
              keys);
    // The | directly after the path keeps the path of a longer directory name from matching.
    EXPECT_EQ(1u, log.count("Load modules from Directory: " + configDir() + "/sub/deeper|"))
        << log.all();
}

TEST_F(ModuleLoadingTest, MissingDescriptionDirectoryLoadsNothingQuietly)
{
    // The test writes no description first, so the walk has nothing to start from. That has to
    // pass without an exception and without the message announcing a directory.
    LogCapture log("trace");
    loader.loadAll();
    EXPECT_TRUE(modules.empty());
    EXPECT_EQ(0u, log.count("Load modules from Directory")) << log.all();
}

TEST_F(ModuleLoadingTest, ModuleWithoutLibraryIsKeyedByItsDescription)
{
    // Admin files are there, yet such a module gets no admin page.
    dir.write("root/plain/admin/admin.html", "<p>admin</p>");
    dir.write("root/plain/admin/admin.js", "let x;");
    const std::string path = describe(
        "plain.xml",
        description(named("plain", "<serviceURI>/plain/</serviceURI><version>2</version>"
                                   "<adminPrivilege>true</adminPrivilege>"
                                   "<adminItem>Plain</adminItem>"),
                    ""));
    // With an empty load element no library is searched for, and the description's path becomes
    // the key that moduleAt uses below.
    ASSERT_TRUE(loader.loadModuleConfig(path));

    const auto module = moduleAt(path);
    ASSERT_TRUE(module);
    EXPECT_EQ(1u, modules.size());
    const Quilix::Module::Detail& detail = module->getDetail();
    EXPECT_EQ("plain", detail.name);
    EXPECT_EQ("/plain/", detail.serviceURI);
    EXPECT_EQ("2", detail.version);
    EXPECT_TRUE(detail.adminPrivilege);
    EXPECT_EQ("Plain", detail.adminItem);
    // Elements the description leaves out stay empty, since there is no library to supply a value.
    EXPECT_EQ("", detail.summary);
    EXPECT_EQ("", detail.adminServiceURI);
    // The document root is the root directory plus the described name, here root and "/plain".
    EXPECT_EQ(rootDir() + "/plain", module->getDocumentRoot());
}

TEST_F(ModuleLoadingTest, FindsLibrariesDepthFirst)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> files;
        std::string load;
        std::string found;
    };
    // The load name is joined to each directory visited. For "sub/x.so" the match comes from the
    // top directory, where plain.txt is the plain file that gets the candidate tried; for "x.so"
    // it comes from whichever sub-directory holds the file.
    const Case cases[] = {
        { "in the directory", { "x.so" }, "x.so", "/x.so" },
        { "in a sub-directory", { "sub/x.so" }, "x.so", "/sub/x.so" },
        { "deeper", { "a/b/x.so" }, "x.so", "/a/b/x.so" },
        { "name with a sub-directory", { "sub/x.so", "plain.txt" }, "sub/x.so", "/sub/x.so" },
        // The candidate of a directory is tried only beside one of its plain files.
        { "sub-directory name, no plain file", { "sub/x.so" }, "sub/x.so", "" },
        { "absent", { "y.so" }, "x.so", "" },
        { "empty directory", {}, "x.so", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir lib;
        // Empty files are enough, because findModule only looks for paths and opens no library.
        for (const std::string& file : c.files)
            lib.write(file, "");
        const std::string found = Quilix::ModuleLoader::findModule(lib.path(), c.load);
        EXPECT_EQ(c.found.empty() ? "" : lib.path() + c.found, found);
    }
    // A search directory that does not exist gives the same empty result as a library that is
    // absent.
    EXPECT_EQ("", Quilix::ModuleLoader::findModule(dir / "none", "x.so"));
}

TEST_F(ModuleLoadingTest, LibraryOutcomes)
{
    struct Case
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> plugins; // built, installed as
        std::string load;
        std::string key; // where the module is, "" for nowhere
        std::string logged;
        std::string level;
    };
    const std::string lib = libraryDir();
    // In the case named with its sub-directory, other.so is the plain file in lib beside which the
    // candidate sub/own.so is tried; without it the search would find nothing. In the suffix case
    // the file is found, but loading refuses a name that does not end in .so. In the last three
    // cases the plug-in really is installed, so the refusal comes from the form of the name and
    // not from a missing file.
    const Case cases[] = {
        { "in the directory", { { "modloadown", "own.so" } }, "own.so", lib + "/own.so", "", "" },
        { "in a sub-directory", { { "modloadown", "sub/own.so" } }, "own.so",
          lib + "/sub/own.so", "", "" },
        { "named with its sub-directory",
          { { "modloadown", "sub/own.so" }, { "modloadnull", "other.so" } }, "sub/own.so",
          lib + "/sub/own.so", "", "" },
        { "missing", { { "modloadown", "own.so" } }, "gone.so", "",
          "In the " + lib + " directory, gone.so is not found.", "ERR" },
        { "suffix after so", { { "modloadown", "own.so.1" } }, "own.so.1", "",
          "Can not load module:" + lib + "/own.so.1|", "ERR" },
        { "no entry point", { { "modloadnoentry", "noentry.so" } }, "noentry.so", "",
          "Symbol error: ", "DBG" },
        { "entry point gives nothing", { { "modloadnull", "null.so" } }, "null.so", "",
          "Can not load module:" + lib + "/null.so|", "ERR" },
        { "initialisation fails", { { "modloadfail", "fail.so" } }, "fail.so", "",
          "skipped: no database", "ERR" },
        { "absolute name", { { "modloadown", "own.so" } }, lib + "/own.so", "",
          "skipped: the library " + lib + "/own.so is not below the " + lib + " directory.",
          "ERR" },
        { "parent component", { { "modloadown", "own.so" } }, "sub/../own.so", "",
          "skipped: the library sub/../own.so is not below", "ERR" },
        { "leading parent", { { "modloadown", "../elsewhere/own.so" } }, "../elsewhere/own.so",
          "", "skipped: the library ../elsewhere/own.so is not below", "ERR" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A library left by an earlier case could be found instead: own.so from the first case
        // would compete with sub/own.so in the second.
        std::filesystem::remove_all(lib);
        modules.clear();
        for (const auto& plugin : c.plugins)
            install(plugin.first, plugin.second);
        LogCapture log("trace");
        const std::string path = describe("mod.xml", description(named("mod"), c.load));
        // True even when the library fails: the file was a description and has been dealt with,
        // and the failure shows only in the map and the log.
        EXPECT_TRUE(loader.loadModuleConfig(path));
        if (c.key.empty())
        {
            // The lookup goes by name and does not ask for an empty map, because a library whose
            // entry point gives nothing leaves a key with a null module behind.
            EXPECT_EQ(nullptr, Quilix::ModuleTable::findByName(modules, "mod"));
        }
        else
        {
            ASSERT_TRUE(moduleAt(c.key)) << log.all();
            EXPECT_EQ("mod", moduleAt(c.key)->getDetail().name);
            EXPECT_EQ(0u, log.countLevel("ERR")) << log.all();
        }
        if (!c.logged.empty())
        {
            // The level is part of the expectation: a missing entry point is looked for among the
            // debug messages, the other failures among the errors.
            EXPECT_EQ(1u, log.countLevel(c.level, c.logged)) << log.all();
        }
    }
}

TEST_F(ModuleLoadingTest, EntryPointWithoutModuleStillTakesTheKey)
{
    const std::string path = install("modloadnull", "null.so");
    // The null result does not mean that nothing was stored: the path is now a key, so
    // alreadyLoaded is true.
    EXPECT_EQ(nullptr, loader.loadModule(path));
    EXPECT_TRUE(loader.alreadyLoaded(path));
    // The capture starts after the first load, so the one warning counted belongs to the second.
    LogCapture log("debug");
    EXPECT_EQ(nullptr, loader.loadModule(path));
    EXPECT_EQ(1u, log.count("Warning! '" + path + "' already loaded.")) << log.all();
}

TEST_F(ModuleLoadingTest, LoadModuleRefusesWhatIsNoLibrary)
{
    // text.so has the right suffix but no library content, so it gets as far as the attempt to
    // load it, which is logged. lib.SO and the bare directory path are turned down before that,
    // without a message.
    dir.write("lib/text.so", "not a library");
    dir.write("lib/lib.SO", "");
    LogCapture log("debug");
    EXPECT_EQ(nullptr, loader.loadModule(libraryDir() + "/text.so"));
    EXPECT_EQ(1u, log.count("Module load fail!(")) << log.all();
    // Emptied so that the comparison with "" below covers only the two quiet refusals.
    log.clear();
    EXPECT_EQ(nullptr, loader.loadModule(libraryDir() + "/lib.SO"));
    EXPECT_EQ(nullptr, loader.loadModule(libraryDir() + "/"));
    EXPECT_EQ("", log.all());
    // A path refused this early takes no key, unlike a library whose entry point returns null.
    EXPECT_TRUE(modules.empty());
}

TEST_F(ModuleLoadingTest, DescriptionOverridesTheModulesOwnDetails)
{
    const std::string library = install("modloadown", "own.so");
    const std::string path = describe(
        "own.xml",
        description("<name>renamed</name><version>2.0</version><author>us</author>"
                    "<adminItem>Ours</adminItem>",
                    "own.so"));
    ASSERT_TRUE(loader.loadModuleConfig(path));

    const auto module = moduleAt(library);
    ASSERT_TRUE(module);
    // Name, version, author and adminItem come from the description. The elements it leaves out,
    // such as summary and license, keep what the library set itself.
    const Quilix::Module::Detail& detail = module->getDetail();
    EXPECT_EQ("renamed", detail.name);
    EXPECT_EQ("/own/", detail.serviceURI);
    EXPECT_EQ("2.0", detail.version);
    EXPECT_EQ("own summary", detail.summary);
    EXPECT_EQ("us", detail.author);
    EXPECT_EQ("own license", detail.license);
    EXPECT_EQ("own description", detail.description);
    EXPECT_EQ("own-icon", detail.adminIcon);
    EXPECT_EQ("Ours", detail.adminItem);
    // Always the description's, even when it says nothing.
    EXPECT_FALSE(detail.adminPrivilege);
    // No admin files: the module's own address stays.
    EXPECT_EQ("/own/admin/", detail.adminServiceURI);
    // The document root follows the final name, so it ends in /renamed and not in the library's
    // own name.
    EXPECT_EQ(rootDir() + "/renamed", module->getDocumentRoot());
    // Initialised once, after the document root and details were given.
    EXPECT_EQ("1 " + rootDir() + "/renamed renamed", initialisation(*module));
}

TEST_F(ModuleLoadingTest, AdminPageNeedsBothAdminFiles)
{
    struct Case
    {
        std::string name;
        std::string describedName;
        std::vector<std::string> files; // below the document-root directory
        std::string adminServiceURI;
        std::string documentRoot;
    };
    // The admin address is replaced only when both files exist as plain files, and is then built
    // from the module's name: "mod" gives /vistrel/dist/admin/module/mod/. Otherwise the library's
    // own /own/admin/ stays. Writing admin.html/x makes admin.html a directory, which does not
    // count.
    const Case cases[] = {
        { "both files", "mod", { "mod/admin/admin.html", "mod/admin/admin.js" },
          "/vistrel/dist/admin/module/mod/", "/mod" },
        { "html only", "mod", { "mod/admin/admin.html" }, "/own/admin/", "/mod" },
        { "js only", "mod", { "mod/admin/admin.js" }, "/own/admin/", "/mod" },
        { "directories, not files", "mod", { "mod/admin/admin.html/x", "mod/admin/admin.js/x" },
          "/own/admin/", "/mod" },
        // No name in the description: the root is the bare directory, the address the
        // library's own name.
        { "no described name", "", { "admin/admin.html", "admin/admin.js" },
          "/vistrel/dist/admin/module/own/", "/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the js file from the first case would still be there for "html only" and
        // complete the pair.
        std::filesystem::remove_all(rootDir());
        std::filesystem::remove_all(libraryDir());
        // Each case uses the same library path as its key, so an entry left from the case before
        // would have the library reported as already loaded.
        modules.clear();
        for (const std::string& file : c.files)
            dir.write("root/" + file, "x");
        const std::string library = install("modloadown", "own.so");
        ASSERT_TRUE(loader.loadModuleConfig(
            describe("own.xml", description(named(c.describedName), "own.so"))));
        const auto module = moduleAt(library);
        ASSERT_TRUE(module);
        EXPECT_EQ(c.adminServiceURI, module->getDetail().adminServiceURI);
        EXPECT_EQ(rootDir() + c.documentRoot, module->getDocumentRoot());
    }
}

TEST_F(ModuleLoadingTest, TwoDescriptionsOfOneLibraryGiveOneModule)
{
    const std::string library = install("modloadown", "own.so");
    const std::string first = describe("first.xml", description(named("first"), "own.so"));
    const std::string second = describe("second.xml", description(named("second"), "own.so"));
    // Level debug is needed because the warning about the second load is a debug message.
    LogCapture log("debug");
    EXPECT_TRUE(loader.loadModuleConfig(first));
    EXPECT_TRUE(loader.loadModuleConfig(second));

    ASSERT_EQ(1u, modules.size());
    ASSERT_TRUE(moduleAt(library));
    // The first description to claim the library keeps it. The second neither renames the module
    // nor initialises it again, so the count reported by the plug-in is still 1.
    EXPECT_EQ("first", moduleAt(library)->getDetail().name);
    EXPECT_EQ("1 " + rootDir() + "/first first", initialisation(*moduleAt(library)));
    // The second description gives two messages: the warning that the key is taken, then the error
    // for getting no module back.
    EXPECT_EQ(1u, log.countLevel("DBG", "Warning! '" + library + "' already loaded.")) << log.all();
    EXPECT_EQ(1u, log.countLevel("ERR", "Can not load module:" + library + '|')) << log.all();
}

TEST_F(ModuleLoadingTest, FailedDescriptionLeavesTheOthers)
{
    install("modloadown", "own.so");
    install("modloadfail", "fail.so");
    describe("a.xml", description(named("good"), "own.so"));
    describe("b.xml", description(named("bad"), "own.so", "enable=\"maybe\""));
    describe("c.xml", description(named("failing"), "fail.so"));
    describe("d.xml", description(named("plain"), ""));
    LogCapture log("error");
    // The four files cover a good library, a bad attribute, a failing initialisation and no
    // library at all. The failures in b.xml and c.xml must not end the walk before d.xml.
    loader.loadAll();
    EXPECT_TRUE(Quilix::ModuleTable::findByName(modules, "good"));
    EXPECT_TRUE(Quilix::ModuleTable::findByName(modules, "plain"));
    EXPECT_FALSE(Quilix::ModuleTable::findByName(modules, "failing"));
    // Only "good" and "plain" are left: a module whose initialisation fails does not keep its key,
    // not even with a null entry.
    EXPECT_EQ(2u, modules.size());
    EXPECT_EQ(2u, log.count(" skipped: ")) << log.all();
}
} // namespace
