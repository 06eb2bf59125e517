#include "ModuleLoader.hpp"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include <Poco/Exception.h>

#include "Base.hpp"
#include "Log.hpp"
#include "XMLConfig.hpp"

namespace
{
namespace fs = std::filesystem;

using EntryPoint = std::shared_ptr<Quilix::Module::Base> (*)();

/// The text after the last dot of the file name; "" when the path has no file name or no dot.
std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool isDirectory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

/// Calls the visitor with each entry of the directory, in listing order, until it returns true.
/// An entry that cannot be read ends the listing.
template <typename Visitor> void forEachEntry(const std::string& directory, Visitor visit)
{
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code typeError;
        if (visit(it->path().string(), it->is_directory(typeError)))
            return;
    }
}

/// A library name stays below the library directory: relative, without a ".." component.
bool staysBelow(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return false;
    for (std::size_t start = 0; start <= name.size();)
    {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

Quilix::Module::Detail describedDetail(const Quilix::XMLConfig& config)
{
    Quilix::Module::Detail detail;
    detail.name = config.getString("module.detail.name", "");
    detail.serviceURI = config.getString("module.detail.serviceURI", "");
    detail.version = config.getString("module.detail.version", "");
    detail.summary = config.getString("module.detail.summary", "");
    detail.author = config.getString("module.detail.author", "");
    detail.license = config.getString("module.detail.license", "");
    detail.description = config.getString("module.detail.description", "");
    detail.adminPrivilege = config.getBool("module.detail.adminPrivilege", false);
    detail.adminIcon = config.getString("module.detail.adminIcon", "");
    detail.adminItem = config.getString("module.detail.adminItem", "");
    return detail;
}

void takeNonEmpty(std::string& into, const std::string& value)
{
    if (!value.empty())
        into = value;
}

/// The module's own details, overridden by what the description says.
Quilix::Module::Detail mergeDetails(Quilix::Module::Detail merged,
                                    const Quilix::Module::Detail& described)
{
    takeNonEmpty(merged.name, described.name);
    takeNonEmpty(merged.serviceURI, described.serviceURI);
    takeNonEmpty(merged.version, described.version);
    takeNonEmpty(merged.summary, described.summary);
    takeNonEmpty(merged.author, described.author);
    takeNonEmpty(merged.license, described.license);
    takeNonEmpty(merged.description, described.description);
    takeNonEmpty(merged.adminIcon, described.adminIcon);
    takeNonEmpty(merged.adminItem, described.adminItem);
    merged.adminPrivilege = described.adminPrivilege;
    return merged;
}

bool hasAdminPage(const std::string& documentRoot)
{
    return isRegularFile(documentRoot + "/admin/admin.html")
           && isRegularFile(documentRoot + "/admin/admin.js");
}
} // namespace

namespace Quilix
{
ModuleLoader::ModuleLoader(const ModuleDirectories& directories, ModuleMap& modules)
    : mDirectories(directories)
    , mModules(modules)
{
}

void ModuleLoader::loadAll() { loadModulesFromDirectory(mDirectories.configDir, "xml"); }

void ModuleLoader::loadModulesFromDirectory(const std::string& directory, const std::string& type)
{
    if (!isDirectory(directory))
        return;

    LOG_DBG("Load modules from Directory: " << directory);
    forEachEntry(directory,
                 [&](const std::string& path, bool isSubDirectory)
                 {
                     if (isSubDirectory)
                         loadModulesFromDirectory(path, type);
                     else if (type == "xml")
                         loadModuleConfig(path);
                     else
                         loadModule(path);
                     return false;
                 });
}

bool ModuleLoader::loadModuleConfig(const std::string& file)
{
    if (extensionOf(file) != "xml")
        return false;

    const XMLConfig config(file);
    if (!config.has("module[@enable]"))
        return false;

    // A module that fails half way is taken out again: requests never reach it.
    std::string registeredKey;
    std::string reason;
    try
    {
        loadDescribedModule(file, config, registeredKey);
        return true;
    }
    catch (const Poco::Exception& exc)
    {
        reason = exc.displayText();
    }
    catch (const std::exception& exc)
    {
        reason = exc.what();
    }
    catch (...)
    {
        reason = "unknown exception";
    }
    LOG_ERR("Module description " << file << " skipped: " << reason);
    if (!registeredKey.empty())
        mModules.erase(registeredKey);
    return true;
}

void ModuleLoader::loadDescribedModule(const std::string& file, const XMLConfig& config,
                                       std::string& registeredKey)
{
    if (!config.getBool("module[@enable]"))
        return;

    const Module::Detail described = describedDetail(config);
    const std::string documentRoot = mDirectories.documentRootDir + '/' + described.name;
    const std::string load = config.getString("module.load", "");
    if (load.empty())
        addPlainModule(file, described, documentRoot, registeredKey);
    else
        loadLibraryModule(file, load, described, documentRoot, registeredKey);
}

void ModuleLoader::loadLibraryModule(const std::string& file, const std::string& load,
                                     const Module::Detail& described,
                                     const std::string& documentRoot, std::string& registeredKey)
{
    if (!staysBelow(load))
    {
        LOG_ERR("Module description " << file << " skipped: the library " << load
                                      << " is not below the " << mDirectories.libraryDir
                                      << " directory.");
        return;
    }

    const std::string path = findModule(mDirectories.libraryDir, load);
    if (path.empty())
    {
        LOG_ERR("In the " << mDirectories.libraryDir << " directory, " << load
                          << " is not found.");
        return;
    }

    const std::shared_ptr<Module::Base> module = loadModule(path);
    if (!module)
    {
        LOG_ERR("Can not load module:" << path);
        return;
    }
    registeredKey = path;

    Module::Detail merged = mergeDetails(module->getDetail(), described);
    module->setDocumentRoot(documentRoot);
    if (hasAdminPage(documentRoot))
        merged.adminServiceURI = "/vistrel/dist/admin/module/" + merged.name + '/';
    module->setDetail(merged);
    module->initialize();
}

void ModuleLoader::addPlainModule(const std::string& file, const Module::Detail& described,
                                  const std::string& documentRoot, std::string& registeredKey)
{
    auto module = std::make_shared<Module::Base>();
    Module::Detail detail = described;
    detail.adminServiceURI.clear();
    module->setDetail(detail);
    module->setDocumentRoot(documentRoot);
    mModules[file] = module;
    registeredKey = file;
    module->initialize();
}

std::string ModuleLoader::findModule(const std::string& directory, const std::string& name)
{
    if (!isDirectory(directory))
        return std::string();

    LOG_DBG("Scan Directory: " << directory);
    std::string found;
    forEachEntry(directory,
                 [&](const std::string& path, bool isSubDirectory)
                 {
                     if (isSubDirectory)
                         found = findModule(path, name);
                     else
                     {
                         std::error_code ec;
                         const std::string candidate = directory + '/' + name;
                         if (fs::exists(candidate, ec))
                             found = candidate;
                     }
                     return !found.empty();
                 });
    return found;
}

std::shared_ptr<Module::Base> ModuleLoader::loadModule(const std::string& file)
{
    if (extensionOf(file) != "so")
        return nullptr;

    if (alreadyLoaded(file))
    {
        LOG_DBG("Warning! '" << file << "' already loaded.");
        return nullptr;
    }

    void* handle = dlopen(file.c_str(), RTLD_LAZY);
    if (!handle)
    {
        const char* error = dlerror();
        LOG_DBG("Module load fail!(" << (error ? error : "") << ')');
        return nullptr;
    }

    dlerror();
    void* symbol = dlsym(handle, "quilixModuleInfo");
    const char* error = dlerror();
    if (error || !symbol)
    {
        LOG_DBG("Symbol error: " << (error ? error : "quilixModuleInfo is null"));
        dlclose(handle);
        return nullptr;
    }

    // The library stays open from here on, even when its entry point fails: module code may
    // be referenced for the life of the process.
    std::shared_ptr<Module::Base> module;
    try
    {
        module = reinterpret_cast<EntryPoint>(symbol)();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Module entry point of " << file << " failed: " << exc.what());
        return nullptr;
    }
    catch (...)
    {
        LOG_ERR("Module entry point of " << file << " failed: unknown exception");
        return nullptr;
    }
    mModules[file] = module;
    return module;
}

bool ModuleLoader::alreadyLoaded(const std::string& key) const
{
    return mModules.count(key) != 0;
}
} // namespace Quilix
