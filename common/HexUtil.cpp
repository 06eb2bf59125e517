#include "HexUtil.hpp"

namespace Util
{
std::string symbolicErrno(int value) { return std::to_string(value); }
} // namespace Util
