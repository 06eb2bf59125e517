/*
 * Sets server-wide settings, lets StateDump::writeHeader print them together with a filled-in
 * Counts into a string stream, and checks that the expected lines appear in the order listed. The
 * settings are shared state and are not put back, so code run later in the same process sees these
 * values. Labels that end without a value, such as the kit version, are checked for presence and
 * place only.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "StateDump.hpp"
#include "ZORVWSD.hpp"

TEST(StateDumpTest, HeaderLinesInOrder)
{
    ZORVWSD::SSLEnabled.set(true);
    ZORVWSD::SSLTermination.set(true);
    // With these two flags the Security line has to read "chroot, no api lockdown".
    ZORVWSD::NoCapsForKit = false;
    ZORVWSD::NoSeccomp = true;
    ZORVWSD::AdminEnabled = false;
    ZORVWSD::NumPreSpawnedChildren = 3;
    ZORVWSD::ChildRoot = "/tmp/jails/";

    StateDump::Counts counts;
    counts.masterLocation = "sorvane-prisoner";
    counts.newChildren = 2;
    counts.outstandingForks = 1;
    counts.childSpawnTimeoutMs = 5000;
    counts.docBrokers = 4;

    std::ostringstream os;
    StateDump::writeHeader(os, counts);
    const std::string text = os.str();

    EXPECT_EQ(0u, text.find("ZORVWSDServer: "));
    std::size_t last = 0;
    // Some values, such as the ConvertTo count of 0, are not assigned in this test, so changing
    // their defaults breaks the list.
    for (const char* line : { "\n  Kit version: ",
                              "\n  Ports: server 9980 prisoner sorvane-prisoner\n",
                              "\n  SSL: https\n",
                              "\n  SSL-Termination: yes\n",
                              "\n  Security  chroot, no api lockdown\n",
                              "\n  Admin: disabled\n",
                              "\n  TerminationFlag: 0\n",
                              "\n  isShuttingDown: 0\n",
                              "\n  NewChildren: 2\n",
                              "\n  OutstandingForks: 1\n",
                              "\n  NumPreSpawnedChildren: 3\n",
                              "\n  ChildSpawnTimeoutMs: 5000\n",
                              "\n  Document Brokers: 4\n",
                              "\n  of which ConvertTo: 0\n",
                              "\n  vs. MaxDocuments: ",
                              "\n  NumConnections: 0\n",
                              "\n  vs. MaxConnections: ",
                              "\n  ChildRoot: /tmp/jails/\n",
                              "\n  CVKitVersion: ",
                              "\n  HostIdentifier: ",
                              "\n  CheckZorvUser: yes\n",
                              "\n  IsProxyPrefixEnabled: no\n",
                              "\n  OverrideWatermark: \n",
                              "\n  PdfViewerDPI: " })
    {
        const std::size_t pos = text.find(line, last);
        ASSERT_NE(std::string::npos, pos) << line << "\n" << text;
        // Keeps the start of the match, not its end: the newline that closes one line is also the
        // one that opens the next pattern. Stepping past it would make two adjacent lines such as
        // SSL and SSL-Termination impossible to find.
        last = pos;
    }
}
