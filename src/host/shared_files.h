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

// One 15-byte record of NODE.DAB; node k's starts at byte (k - 1) * 15,
// every field little-endian.
struct NodeRecord {
    uint8_t status = 0;            // the host's node state
    uint8_t errors = 0;            // the host's error count
    uint8_t activity = 0;          // 0 at the main menu, 10 at the transfer menu
    uint16_t user_number = 0;      // the user on the node
    uint16_t connection_rate = 0;  // 0 for a local caller
    uint16_t node_flags = 0;       // the bits below; the others are the host's
    uint16_t activity_arg = 0;     // goes with the activity
    uint32_t extra = 0;
};

constexpr uint16_t kNodeInterrupt = 0x0004;      // bit 2: the node is to be interrupted
constexpr uint16_t kNodeShortMessages = 0x0008;  // bit 3: short messages wait for the user
constexpr uint16_t kNodeMessages = 0x0800;       // bit 11: node messages wait for the node

// Reads node's record from NODE.DAB, locking its 15 bytes first when lock
// is set (the lock stays until write_node_record). A record another process
// holds is tried 100 times in about 1.8 s, never longer; a caller who hangs
// up meanwhile ends the visit. False when it could not be read: the record
// is then not to be written back, and no lock is held.
bool read_node_record(unsigned node, NodeRecord& record, bool lock);
// Writes node's record and releases the lock on its 15 bytes.
void write_node_record(unsigned node, NodeRecord record);

// Acts on this node's flags in NODE.DAB: shows waiting short and node
// messages, and ends the visit when the host interrupts the node.
void check_node_flags();
// Shows the user's short messages and empties their file.
void show_user_messages(unsigned user);
// Shows this node's node messages and empties their file.
void show_node_messages();

}  // namespace lg::host
