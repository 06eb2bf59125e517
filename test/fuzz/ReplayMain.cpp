// Runs a fuzz target over saved inputs, for builds without libFuzzer: every file named on the
// command line, and every regular file of every directory named there, in name order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <dirent.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace
{
bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The regular files of dir, sorted; false when it cannot be listed.
bool listFiles(const std::string& dir, std::vector<std::string>& files)
{
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
        return false;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle))
    {
        const std::string path = dir + '/' + entry->d_name;
        if (entry->d_name[0] != '.' && isRegularFile(path))
            names.push_back(path);
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end());
    files.insert(files.end(), names.begin(), names.end());
    return true;
}

bool runFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // A copy of exactly the file's size, so that a read past the end is seen by ASan.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    // libFuzzer never passes a null pointer, not even for an empty input.
    static const uint8_t none = 0;
    LLVMFuzzerTestOneInput(input.empty() ? &none : input.data(), input.size());
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string path = argv[i];
        if (isDirectory(path) ? !listFiles(path, files) : !isRegularFile(path))
        {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        if (!isDirectory(path))
            files.push_back(path);
    }
    // An empty corpus would pass without testing anything.
    if (files.empty())
    {
        std::fprintf(stderr, "replay: no inputs given\n");
        return 2;
    }

    for (const std::string& file : files)
    {
        if (!runFile(file))
        {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
    }
    std::printf("replay: %zu inputs ran\n", files.size());
    return 0;
}
