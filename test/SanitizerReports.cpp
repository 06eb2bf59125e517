// Part of every test program of a sanitizer build. A report of the test process itself goes
// to its standard error and aborts it; the programs it starts (the server, the forkit and its
// kits, helpers) write theirs to files of a directory of this process instead, which may not
// reach any output the test shows: each report found there at the end fails the program, with
// the report as the message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/SanitizerReport.hpp"

namespace
{
/// Set up and torn down by the main thread, before and after all tests.
class StartedProgramReports : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A copy of this program that a death test runs has the directory of its parent.
        for (const char* name : { "ASAN_OPTIONS", "TSAN_OPTIONS" })
        {
            const char* value = std::getenv(name);
            if (value != nullptr && std::string(value).find("log_path=") != std::string::npos)
                return;
        }
        char dir[] = "/tmp/sorvane-sanitizer-XXXXXX";
        if (::mkdtemp(dir) == nullptr)
        {
            ADD_FAILURE() << "no directory for the sanitizer reports of started programs";
            return;
        }
        _dir = dir;
        // Read by each program when it starts; this process has read its options already.
        for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
        {
            const char* value = std::getenv(name);
            if (value != nullptr)
                ::setenv(name, (std::string(value) + ":log_path=" + _dir + "/report").c_str(), 1);
        }
    }

    void TearDown() override
    {
        if (_dir.empty())
            return;
        for (const std::string& name : files())
        {
            const std::string path = _dir + '/' + name;
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            ::unlink(path.c_str());
            // A program killed as the test ends may leave a note of its leak check cut short.
            const std::string report = testsupport::sanitizerReport(text);
            if (!report.empty())
                ADD_FAILURE() << "sanitizer report of a started program (" << name << "):\n"
                              << report;
            else if (!text.empty())
                std::cerr << "sanitizer runtime note of a started program (" << name << "):\n"
                          << text;
        }
        ::rmdir(_dir.c_str());
    }

private:
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        DIR* dir = ::opendir(_dir.c_str());
        if (dir == nullptr)
            return names;
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        return names;
    }

    std::string _dir;
};

::testing::Environment* const Reports
    = ::testing::AddGlobalTestEnvironment(new StartedProgramReports);
} // namespace
