// A module for the module admin WebSocket tests: "echoTokens" answers with the tokens it got,
// "moduleData" with data that must not reach the log; everything else is unknown.
#include <memory>
#include <string>

#include "Base.hpp"
#include "StringVector.hpp"

namespace
{
// Thread: the module manager's poll thread; no state of its own.
class AdminSockModule : public Quilix::Module::Base
{
public:
    std::string handleAdminMessage(const StringVector& tokens) override
    {
        if (tokens[0] == "echoTokens")
        {
            std::string answer = "tokens";
            for (std::size_t i = 0; i < tokens.size(); ++i)
                answer += ' ' + std::to_string(i) + ':' + tokens[i];
            return answer;
        }
        if (tokens[0] == "moduleData")
            return "moduleData private-module-data";
        return std::string();
    }
};
} // namespace

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<AdminSockModule>();
}
