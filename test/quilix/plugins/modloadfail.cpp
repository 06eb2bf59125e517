// A module that cannot initialise itself.
#include <stdexcept>

#include "Base.hpp"

namespace
{
class FailingModule : public Quilix::Module::Base
{
public:
    void initialize() override { throw std::runtime_error("no database"); }
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<FailingModule>();
}
