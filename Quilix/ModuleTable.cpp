#include "ModuleTable.hpp"

#include <sstream>

#include <Poco/JSON/Object.h>

#include "Base.hpp"

namespace Quilix
{
namespace ModuleTable
{
std::shared_ptr<Module::Base> findByName(const ModuleMap& modules, const std::string& name)
{
    for (const auto& entry : modules)
        if (entry.second && entry.second->getDetail().name == name)
            return entry.second;
    return nullptr;
}

std::vector<Module::Detail> allDetails(const ModuleMap& modules)
{
    std::vector<Module::Detail> details;
    for (const auto& entry : modules)
        if (entry.second)
            details.push_back(entry.second->getDetail());
    return details;
}

std::string adminDetailsJson(const ModuleMap& modules, const std::string& langTag)
{
    std::ostringstream oss;
    oss << '[';
    const char* separator = "";
    for (const auto& entry : modules)
    {
        if (!entry.second || entry.second->getDetail().adminServiceURI.empty())
            continue;
        oss << separator;
        entry.second->getAdminDetailJson(langTag)->stringify(oss);
        separator = ",";
    }
    oss << ']';
    return oss.str();
}
} // namespace ModuleTable
} // namespace Quilix
