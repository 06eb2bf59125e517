#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>

#include "AbstractAddress.hpp"

TEST(AbstractAddressTest, NameFollowsOneNulAndFitsTheField)
{
    const std::size_t room = sizeof(sockaddr_un::sun_path) - 1;
    const struct
    {
        std::string name;
        bool fits;
    } cases[] = {
        { "sorvane-x", true },
        { std::string(room, 'n'), true },
        { std::string(room + 1, 'n'), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.size());
        struct sockaddr_un addr;
        std::memset(&addr, 'x', sizeof(addr));
        ASSERT_EQ(c.fits, AbstractAddress::make(c.name, addr));
        if (!c.fits)
            continue;
        EXPECT_EQ(AF_UNIX, addr.sun_family);
        EXPECT_EQ('\0', addr.sun_path[0]);
        EXPECT_EQ(c.name, std::string(addr.sun_path + 1, c.name.size()));
        // Bound with the full length, so what follows the name is part of it.
        for (std::size_t i = 1 + c.name.size(); i < sizeof(addr.sun_path); ++i)
            EXPECT_EQ('\0', addr.sun_path[i]) << i;
    }
}
