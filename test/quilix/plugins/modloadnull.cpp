// A module library whose entry point gives no module.
#include "Base.hpp"

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo() { return nullptr; }
