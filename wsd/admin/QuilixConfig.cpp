#include "QuilixConfig.hpp"

#include <sstream>

#include "ConfigFileWrite.hpp"

QuilixConfig::QuilixConfig(const std::string& path)
    : Poco::Util::XMLConfiguration(path)
{
}

QuilixConfig::~QuilixConfig() = default;

void QuilixConfig::saveTo(const std::string& path)
{
    // The whole text first: a document that cannot be written out touches no file.
    std::ostringstream text;
    save(text);
    ConfigFileWrite::save(path, text.str(), 0600);
}
