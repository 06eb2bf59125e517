#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "Base.hpp"
#include "L10NTranslator.hpp"

using Quilix::L10NTranslator;

namespace
{
/// A module whose admin and html directories ship translations.
class L10NTranslatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.write("admin/localizations.json",
                   R"({"zh-TW": "l10n/zh-TW.json", "de": "de.json", "num": 5,
                       "missing": "none.json", "broken": "broken.json", "array": "array.json"})");
        root.write("admin/l10n/zh-TW.json", R"({"Hello": "你好", "Number": 7, "Nothing": null})");
        root.write("admin/de.json", R"({"Hello": "Hallo"})");
        root.write("admin/5", R"({"Hello": "five"})");
        root.write("admin/broken.json", R"({"Hello": )");
        root.write("admin/array.json", R"(["Hello"])");
        root.write("html/localizations.json", R"({"de": "de.json"})");
        root.write("html/de.json", R"j({"Hello": "Hallo (Seite)"})j");
        module = moduleAt(root.path());
    }

    static std::shared_ptr<Quilix::Module::Base> moduleAt(const std::string& documentRoot)
    {
        auto module = std::make_shared<Quilix::Module::Base>();
        Quilix::Module::Detail detail;
        detail.name = "mod";
        module->setDetail(detail);
        module->setDocumentRoot(documentRoot);
        return module;
    }

    /// A translator for a request with this "Accept-Language" (none for nullptr).
    static L10NTranslator translatorFor(const char* acceptLanguage,
                                        std::shared_ptr<Quilix::Module::Base> module, bool isAdmin)
    {
        Poco::Net::HTTPRequest request("GET", "/");
        if (acceptLanguage)
            request.set("Accept-Language", acceptLanguage);
        return L10NTranslator(request, std::move(module), isAdmin);
    }

    TempDir root;
    std::shared_ptr<Quilix::Module::Base> module;
};
} // namespace

TEST_F(L10NTranslatorTest, TranslationsOfTheRequestLanguage)
{
    struct Case
    {
        const char* acceptLanguage;
        bool isAdmin;
        std::string text;
        std::string translation;
        bool logged; ///< An error line for a broken file.
    };
    const Case cases[] = {
        { "zh-TW", true, "Hello", "你好", false },
        { "zh-TW,en", true, "Hello", "你好", false },
        { "zh-TW", true, "Unknown", "Unknown", false },
        { "zh-TW", true, "Number", "7", false },
        // The quality parameter stays on the tag, which then names no language.
        { "zh-TW;q=0.9,en", true, "Hello", "Hello", false },
        { "zh-tw", true, "Hello", "Hello", false },
        { "zh", true, "Hello", "Hello", false },
        // A number in the index is a file name in its text form.
        { "num", true, "Hello", "five", false },
        { "missing", true, "Hello", "Hello", false },
        { "broken", true, "Hello", "Hello", true },
        { "array", true, "Hello", "Hello", true },
        { "de", true, "Hello", "Hallo", false },
        { "de", false, "Hello", "Hallo (Seite)", false },
        { "zh-TW", false, "Hello", "Hello", false },
        { nullptr, true, "Hello", "Hello", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.acceptLanguage ? c.acceptLanguage : "(none)")
                     + (c.isAdmin ? " admin" : " html"));
        LogCapture log("error");
        const L10NTranslator translator = translatorFor(c.acceptLanguage, module, c.isAdmin);
        EXPECT_EQ(c.translation, translator.getTranslation(c.text));
        EXPECT_EQ(c.logged, log.contains("Admin module [mod]:")) << log.all();
    }
}

TEST_F(L10NTranslatorTest, NullTranslationRaises)
{
    const L10NTranslator translator = translatorFor("zh-TW", module, true);
    try
    {
        translator.getTranslation("Nothing");
        FAIL() << "a null translation gave a text";
    }
    catch (const Poco::InvalidAccessException& exc)
    {
        EXPECT_EQ("Can not convert empty value.", exc.message());
    }
}

TEST_F(L10NTranslatorTest, WithoutFilesEveryTextStays)
{
    TempDir bare;
    root.write("other/admin/localizations.json", "not json");
    struct Case
    {
        std::string name;
        std::shared_ptr<Quilix::Module::Base> module;
        bool logged;
    };
    const Case cases[] = {
        { "no admin directory", moduleAt(bare.path()), false },
        { "broken index", moduleAt(root / "other"), true },
        { "no module", nullptr, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("error");
        const L10NTranslator translator = translatorFor("de", c.module, true);
        EXPECT_EQ("Hello", translator.getTranslation("Hello"));
        EXPECT_EQ(c.logged, log.contains("Admin module [mod]:")) << log.all();
    }

    // By name, through the module manager, which knows no module of that name.
    const L10NTranslator byName("de", "mod", true);
    EXPECT_EQ("Hello", byName.getTranslation("Hello"));
}
