// Writes a zip archive of stored (uncompressed) entries with any names, hostile ones included.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

// Builds the archive in memory and writes it out in one go. Each entry adds a local header, name
// and content to one string and a matching record to a second, which is appended after the last
// entry and followed by the end record. putLe gives the fields their fixed width, lowest byte
// first: 0x04034b50 in 4 bytes becomes 50 4b 03 04, the "PK" mark. Names go in unchecked.
inline void putLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

/// Entries as (name, content); a name ending in "/" is a directory.
inline void writeZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out;
    std::string central;
    for (const auto& [name, content] : entries)
    {
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
        // Taken before the header is appended, so it points at the entry's first byte; the central
        // record needs it.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        putLe(out, 0x04034b50, 4);
        putLe(out, 20, 2);   // version needed
        putLe(out, 0, 2);    // flags
        putLe(out, 0, 2);    // stored
        putLe(out, 0, 2);    // time
        putLe(out, 0x21, 2); // date
        putLe(out, crc, 4);
        // The packed and the unpacked size are equal, as the content is stored.
        putLe(out, content.size(), 4);
        putLe(out, content.size(), 4);
        putLe(out, name.size(), 2);
        putLe(out, 0, 2);
        out += name;
        out += content;

        putLe(central, 0x02014b50, 4);
        putLe(central, 20, 2); // made by
        putLe(central, 20, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0x21, 2);
        putLe(central, crc, 4);
        putLe(central, content.size(), 4);
        putLe(central, content.size(), 4);
        putLe(central, name.size(), 2);
        putLe(central, 0, 2); // extra
        putLe(central, 0, 2); // comment
        putLe(central, 0, 2); // disk
        putLe(central, 0, 2); // internal attributes
        // 0x10 is the DOS directory attribute. back() needs a name that is not empty.
        putLe(central, name.back() == '/' ? 0x10 : 0, 4);
        putLe(central, offset, 4);
        central += name;
    }

    // Read before the directory is appended, as the end record must say where it starts.
    const std::uint32_t centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    putLe(out, 0x06054b50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, entries.size(), 2);
    putLe(out, entries.size(), 2);
    putLe(out, central.size(), 4);
    putLe(out, centralOffset, 4);
    putLe(out, 0, 2);

    std::ofstream(path, std::ios::binary) << out;
}
