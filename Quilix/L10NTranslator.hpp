// Translates a module's texts into a client's language with the translation files the module
// ships: "localizations.json" in its "admin" (or "html") directory names, per language tag, the
// file that maps source texts to translations.
#pragma once

#include <memory>
#include <string>

#include <Poco/JSON/Object.h>

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

namespace Quilix
{
namespace Module
{
class Base;
} // namespace Module

// Thread: the one that made it; it reads its files once, in the constructor.
class L10NTranslator
{
public:
    /// The module of that name in the module manager, if any.
    L10NTranslator(const std::string& langTag, const std::string& moduleName, bool isAdmin);
    /// The language is the request's first "Accept-Language" element.
    L10NTranslator(const Poco::Net::HTTPRequest& request, std::shared_ptr<Module::Base> module,
                   bool isAdmin);
    virtual ~L10NTranslator();

    /// Loads the translations of the language; missing files or language leave none.
    void makeTranslator(bool isAdmin);

    /// The translation, or the text itself. A translation that is JSON null raises Poco's
    /// InvalidAccessException.
    std::string getTranslation(const std::string& text) const;

private:
    std::shared_ptr<Module::Base> mModule;
    std::string mLanguage;
    Poco::JSON::Object::Ptr mTranslations;
};
} // namespace Quilix
