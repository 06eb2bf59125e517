#include "XMLConfig.hpp"

#include <exception>

#include <Poco/Exception.h>

#include "Log.hpp"

namespace Quilix
{
XMLConfig::XMLConfig(const std::string& path)
{
    try
    {
        load(path);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Failed to load XML config file : " << path << '(' << exc.displayText() << ')');
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to load XML config file : " << path << '(' << exc.what() << ')');
    }
}

XMLConfig::~XMLConfig() = default;
} // namespace Quilix
