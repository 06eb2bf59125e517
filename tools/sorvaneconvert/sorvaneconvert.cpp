// sorvaneconvert: posts each file named on the command line to a server's convert-to endpoint and
// writes the converted document into an output directory.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include "Tool.hpp"

int main(int argc, char** argv)
{
    Poco::AutoPtr<Tool> tool = new Tool;
    try
    {
        tool->init(argc, argv);
    }
    catch (const Poco::Exception& exc)
    {
        tool->logger().log(exc);
        return Poco::Util::Application::EXIT_CONFIG;
    }
    return tool->run();
}
