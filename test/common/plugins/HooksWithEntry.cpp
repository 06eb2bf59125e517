// A hook library as a test build would make one.
#include "Unit.hpp"

namespace
{
class ServerHooks : public UnitWSD
{
public:
    bool filterAlertAllusers(const std::string& msg) override { return msg == "hooked"; }
};

class KitHooks : public UnitKit
{
public:
    // Short enough for a test to watch it run out.
    KitHooks() { setTimeout(200); }
};
} // namespace

extern "C" UnitBase* unit_create_wsd() { return new ServerHooks(); }

extern "C" UnitBase* unit_create_kit() { return new KitHooks(); }
