// "lg-sysop list": every node's record in the host's NODE.DAB.
#pragma once

#include <filesystem>

namespace lg::lgsysop {

// Prints one line per node of bbs/ctrl/NODE.DAB with every field of its
// record and the name of its user; the exit status for lg-sysop.
int list_records(const std::filesystem::path& bbs);

}  // namespace lg::lgsysop
