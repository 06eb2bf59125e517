// Collects what this process writes to descriptor 2 until text() is called.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _file = std::tmpfile();
        _saved = ::dup(2);
        ::dup2(::fileno(_file), 2);
    }

    ~StderrCapture() { text(); }

    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// Puts descriptor 2 back (once) and returns what was written meanwhile.
    std::string text()
    {
        if (!_file)
            return _text;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        std::rewind(_file);
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), _file)) > 0)
            _text.append(buffer, count);
        std::fclose(_file);
        _file = nullptr;
        return _text;
    }

private:
    FILE* _file = nullptr;
    int _saved = -1;
    std::string _text;
};
