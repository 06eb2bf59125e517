// Installing software packages from an admin's upload: a package itself or an archive that
// holds packages, unpacked, tested and installed with the package tool through sudo, while
// the administrator reads the programs' output.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ReceiveFile;

namespace PackageUpgrade
{
/// How long one program of an upgrade may run.
constexpr std::chrono::seconds StepLimit{ 600 };

/// The directory below the upload directory that an archive is unpacked into; without a dot,
/// so no archive's own name is the same.
const std::string UnpackDir = "content";

/// Sends one answer, written to the socket at once with flush.
using Send = std::function<void(const std::string& text, bool flush)>;

/// Upgrades from the receiver's current upload and removes its directory, except when the
/// directory cannot be entered or the file's type is unknown. Runs the programs one after the
/// other and returns when the last has ended.
void run(ReceiveFile& receiver, const Send& send);

/// The files below dir (at any depth, links not followed) whose names end in ".rpm", as
/// paths relative to dir that begin with "./"; each directory's entries in name order.
std::vector<std::string> findPackages(const std::string& dir);

/// Everything below dir is a plain file or a directory: no link, no special file.
bool holdsOnlyPlainFiles(const std::string& dir);
} // namespace PackageUpgrade
