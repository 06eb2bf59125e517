#include "L10NTranslator.hpp"

#include <fstream>
#include <iterator>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>

#include "Base.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "QuilixHttpHelper.hpp"

namespace
{
/// The file's top-level JSON object; Poco's errors for bad JSON or another top level.
Poco::JSON::Object::Ptr readObject(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}
} // namespace

namespace Quilix
{
L10NTranslator::L10NTranslator(const std::string& langTag, const std::string& moduleName,
                               bool isAdmin)
    : mModule(ModuleManager::instance().getModuleByName(moduleName))
    , mLanguage(langTag)
{
    makeTranslator(isAdmin);
}

L10NTranslator::L10NTranslator(const Poco::Net::HTTPRequest& request,
                               std::shared_ptr<Module::Base> module, bool isAdmin)
    : mModule(std::move(module))
    , mLanguage(HttpHelper::getAcceptLanguage(request))
{
    makeTranslator(isAdmin);
}

L10NTranslator::~L10NTranslator() = default;

void L10NTranslator::makeTranslator(bool isAdmin)
{
    if (!mModule)
        return;
    const std::string directory = mModule->getDocumentRoot() + (isAdmin ? "/admin" : "/html");
    if (mLanguage.empty())
        return;

    try
    {
        const std::string indexPath = directory + "/localizations.json";
        if (!Poco::File(indexPath).exists())
            return;
        const Poco::JSON::Object::Ptr index = readObject(indexPath);
        if (!index->has(mLanguage))
            return;
        const std::string filePath = directory + '/' + index->get(mLanguage).toString();
        if (!Poco::File(filePath).exists())
            return;
        mTranslations = readObject(filePath);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Admin module [" << mModule->getDetail().name << "]:" << exc.displayText());
    }
}

std::string L10NTranslator::getTranslation(const std::string& text) const
{
    if (!mTranslations || !mTranslations->has(text))
        return text;
    return mTranslations->get(text).toString();
}
} // namespace Quilix
