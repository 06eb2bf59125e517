// Read-only views of a module table: lookups by module name and the module lists shown by the
// admin pages.
#pragma once

#include <string>
#include <vector>

#include "ModuleLoader.hpp"

namespace Quilix
{
// Thread: any; the table no longer changes once these are called.
namespace ModuleTable
{
/// The first module in table order whose name is exactly this, or none.
std::shared_ptr<Module::Base> findByName(const ModuleMap& modules, const std::string& name);
/// Copies of the details of every module, in table order.
std::vector<Module::Detail> allDetails(const ModuleMap& modules);
/// The admin-page entries of the modules that have an admin page, as a compact JSON array
/// translated for the language ("[]" when there are none).
std::string adminDetailsJson(const ModuleMap& modules, const std::string& langTag);
} // namespace ModuleTable
} // namespace Quilix
