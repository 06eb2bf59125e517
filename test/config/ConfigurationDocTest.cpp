// The settings reference names every setting the server has: each built-in default, and each
// key the server's sources read with a default of their own, so the document cannot fall behind.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConfigDefaults.hpp"

namespace
{
const std::filesystem::path SourceRoot = std::filesystem::path(TEST_SRC_DIR) / "..";

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The literal keys the server's sources pass to a configuration reader: the configuration's
/// own getters, the layers' and the server's helpers, and the rooms' small readers. A key is
/// lower case with a '.', '_' or '[' in it; a prefix that code completes (ends in '.') is not.
std::set<std::string> keysReadInCode()
{
    static const std::regex reader(
        R"re(\b(getConfigValue\w*|getValue|getBool|getString|getInt\w*|getUInt\w*|getDouble)re"
        R"re(|getRawString|getPathFromConfig|config|config[A-Z]\w*|read(?:Bool|Int))re"
        R"re(|secondsSetting|tryRawRead|forEachListEntry|interval))re"
        R"re(\s*(?:<[^<>()]*>)?\(\s*(?:[\w:]+(?:\(\))?\s*,\s*)?"([a-z_][a-z0-9_.\[\]@]*)")re");
    std::set<std::string> keys;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(SourceRoot / "wsd"))
    {
        const std::string extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
            continue;
        const std::string text = readFile(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), reader), end; it != end; ++it)
        {
            const std::string key = (*it)[2];
            if (key.back() != '.' && key.find_first_of("._[") != std::string::npos)
                keys.insert(key);
        }
    }
    return keys;
}

/// "`key`" or, for a list read item by item, "`key[".
bool names(const std::string& document, const std::string& key, bool listAllowed)
{
    return document.find('`' + key + '`') != std::string::npos
           || (listAllowed && document.find('`' + key + '[') != std::string::npos);
}
} // namespace

TEST(ConfigurationDocTest, NamesEveryBuiltInDefaultAndEverySettingReadInTheCode)
{
    const std::string document = readFile(SourceRoot / "docs" / "CONFIGURATION.md");
    ASSERT_FALSE(document.empty()) << "docs/CONFIGURATION.md is missing";

    std::string missingDefaults;
    for (const auto& entry : ConfigDefaults::getDefaults())
        if (!names(document, entry.first, false))
            missingDefaults += "\n  " + entry.first;
    EXPECT_TRUE(missingDefaults.empty())
        << "docs/CONFIGURATION.md does not name these built-in defaults:" << missingDefaults;

    const std::set<std::string> read = keysReadInCode();
    // The scan itself must see the readers it is meant for.
    for (const char* known : { "net.limit_buffered_requests_mb", "net.limit_upload_size_mb",
                               "storage.wopi.reuse_cookies", "vistrel_logging" })
        EXPECT_EQ(1u, read.count(known)) << known << " was not found in the sources";

    std::string missingInCode;
    for (const std::string& key : read)
        if (!names(document, key, true))
            missingInCode += "\n  " + key;
    EXPECT_TRUE(missingInCode.empty())
        << "docs/CONFIGURATION.md does not name these settings the sources read:"
        << missingInCode;
}
