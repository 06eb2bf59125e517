/*
 * Compares two texts of equal length by gathering all byte differences, instead of stopping at the
 * first.
 */
#include "SecretCompare.hpp"

namespace Util
{
bool equalsInConstantTime(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
} // namespace Util
