// The sorvane daemon.
#include <iostream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "Log.hpp"
#include "ZORVWSD.hpp"

int main(int argc, char** argv)
{
    try
    {
        int result;
        {
            ZORVWSD app;
            result = app.run(argc, argv);
        }
        // Nothing is logged after this; what the static objects do at exit stays quiet.
        Log::shutdown();
        return result;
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
