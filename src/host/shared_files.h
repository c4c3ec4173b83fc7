// Files the host's nodes share: opening them under DOS sharing rules with
// retries while another node holds them, and this node's record.
#pragma once

#include <cstdint>
#include <string>

namespace lg::host {

// Opens path (open(2) flags: O_RDONLY, or O_RDWR with optional O_CREAT),
// denying writers to a read-only open and everyone to a read/write open.
// While another node holds the file it retries: ten times at once, then
// forty times after 50 ms each. Returns a descriptor, or -1.
int nopen(const std::string& path, int access);

// The size of the plain file path, or -1 when there is none.
int32_t file_length(const std::string& path);

// Acts on this node's flags in NODE.DAB (waiting messages, an interrupt
// request from the host).
void check_node_flags();

}  // namespace lg::host
