// The sorvane daemon.
#include <iostream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "ZORVWSD.hpp"

int main(int argc, char** argv)
{
    try
    {
        ZORVWSD app;
        return app.run(argc, argv);
    }
    catch (const Poco::Exception& exc)
    {
        std::cerr << exc.displayText() << std::endl;
    }
    catch (const std::exception& exc)
    {
        std::cerr << exc.what() << std::endl;
    }
    return Poco::Util::Application::EXIT_SOFTWARE;
}
