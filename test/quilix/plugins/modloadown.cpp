// A module that brings details of its own and reports what it saw when it was initialised.
#include "Base.hpp"

namespace
{
class OwnModule : public Quilix::Module::Base
{
public:
    OwnModule()
    {
        mDetail.name = "own";
        mDetail.serviceURI = "/own/";
        mDetail.version = "1.0";
        mDetail.summary = "own summary";
        mDetail.author = "own author";
        mDetail.license = "own license";
        mDetail.description = "own description";
        mDetail.adminPrivilege = true;
        mDetail.adminServiceURI = "/own/admin/";
        mDetail.adminIcon = "own-icon";
        mDetail.adminItem = "Own";
    }

    void initialize() override
    {
        ++mInitialized;
        mSeenRoot = mDocumentRoot;
        mSeenName = mDetail.name;
    }

    /// How often it was initialised, with the document root and name seen at that time.
    std::string handleAdminMessage(const StringVector&) override
    {
        return std::to_string(mInitialized) + ' ' + mSeenRoot + ' ' + mSeenName;
    }

private:
    int mInitialized = 0;
    std::string mSeenRoot;
    std::string mSeenName;
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<OwnModule>();
}
