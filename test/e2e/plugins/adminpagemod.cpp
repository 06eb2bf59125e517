// A module that keeps the base's behaviour: its admin page comes from the files the test puts
// in its document root.
#include <memory>

#include "Base.hpp"

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<Quilix::Module::Base>();
}
