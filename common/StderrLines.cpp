/*
 * Builds an ostream over standard error whose buffer keeps text in a thread-local string.
 * Characters put into the stream are appended there by overflow and xsputn; nothing is written
 * until a flush calls sync, which writes out the calling thread's string and then empties it.
 */
#include "StderrLines.hpp"

#include <cerrno>
#include <streambuf>
#include <string>
#include <unistd.h>

namespace
{
/// Collects per thread; owned by no thread, as each thread has a buffer of its own.
class LineBuffer final : public std::streambuf
{
protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending().push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending().append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override
    {
        std::string& text = pending();
        const char* from = text.data();
        std::size_t left = text.size();
        while (left > 0)
        {
            // write may take only a part: of 10 bytes, 4 written move from on by 4 and leave 6.
            // After EINTR the same call is repeated.
            const ssize_t written = ::write(STDERR_FILENO, from, left);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }
            from += written;
            left -= static_cast<std::size_t>(written);
        }
        text.clear();
        return 0;
    }

private:
    static std::string& pending()
    {
        thread_local std::string text;
        return text;
    }
};
} // namespace

std::ostream& Log::stderrLines()
{
    static LineBuffer* const buffer = new LineBuffer();
    static std::ostream* const stream = new std::ostream(buffer);
    return *stream;
}
