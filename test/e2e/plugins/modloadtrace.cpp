// A module that says in the server's log when it is initialised, so a test sees it was loaded.
#include "Base.hpp"
#include "Log.hpp"

namespace
{
class TracedModule : public Quilix::Module::Base
{
public:
    void initialize() override
    {
        LOG_DBG('[' << mDetail.name << "] initialized below " << mDocumentRoot);
    }
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<TracedModule>();
}
