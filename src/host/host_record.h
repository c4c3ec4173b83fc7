// The host record: the values of the host's drop file XTRN.DAT for this
// visit, and the state of the output layer that writes to the caller.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/drop_formats.h"

namespace lg::host {

struct HostRecord {
    std::string node_dir;  // node directory, ending in a backslash (at most 127)

    // From XTRN.DAT, by line.
    std::string user_name;                   // 1: the caller's name (25)
    std::string line2_name;                  // 2 (40)
    std::string sysop_name;                  // 3: the system operator's name (40)
    std::string line4_name;                  // 4 (40)
    std::string host_ctrl_dir;               // 5: host control directory; NODE.DAB lies in it
    std::string host_data_dir;               // 6: host data directory; USER\NAME.DAT, MSGS
    uint8_t node_count = 0;                  // 7: number of nodes on the host
    uint16_t node_number = 0;                // 8: this node's number (8 bits from XTRN.DAT)
    uint16_t time_left = 0;                  // 9: seconds the caller has left
    uint8_t term_flags = 0;                  // 10: bit 0 ANSI, bit 1 colour
    int8_t screen_rows = 0;                  // 11: rows on the caller's screen
    int32_t line12_number = 0;               // 12
    uint16_t security_level = 0;             // 13: the caller's security level (8 bits)
    std::string line15_text;                 // 15 (8)
    char line16_char = 0;                    // 16
    uint16_t user_number = 0;                // 17: the caller's user number
    std::string status_text;                 // 18: shown on the sysop status line (12)
    uint8_t port_number = 0;                 // 19: COM port of the caller's line; 0 local
    uint16_t port_irq = 0;                   // 20
    uint16_t port_address = 0;               // 21 (hexadecimal)
    int32_t line22_rate = 0;                 // 22
    uint8_t yes_no_flags = 0;                // 23 bit 0, 24 bit 1
    std::string line25_texts[6];             // 25 to 30 (63 each)
    uint32_t carrier_word_addr = 0;          // 31, or INTRSBBS.DAT
    std::vector<std::string> program_names;  // 33 to 32+N
    std::string line33n_texts[4];            // 33+N to 36+N (26, untrimmed)
    uint32_t line37n_hex = 0;                // 37+N
    std::string line38n_text;                // 38+N (30)
    std::string line39n_text;                // 39+N (30)
    std::string line40n_text;                // 40+N (10)
    std::string line41n_texts[2];            // 41+N, 42+N (26, untrimmed)
    uint16_t timeslice_mask = 0;             // 43+N: bit 0 DOS idle, bit 1 slice release
    std::string line44n_name;                // 44+N (25)
    int32_t line45n_number = 0;              // 45+N
    std::string program_dir;                 // 46+N: host program directory
    std::string text_dir;                    // 47+N: host text directory
    std::string temp_dir;                    // 48+N: host temporary directory
    std::string line49n_text;                // 49+N (8, untrimmed)
    uint32_t line50n_hex = 0;                // 50+N

    // A DOOR32.SYS or DOOR.SYS named by the sysop instead of XTRN.DAT.
    DropKind drop_kind = DropKind::xtrn;
    std::string drop_path;   // the named drop file; empty: node_dir's XTRN.DAT
    Connection connection;   // how the caller is connected (from a named drop file)
    int unused_handle = -1;  // a DOOR32.SYS handle that named no socket: standard I/O instead
    // XTRN.DAT's lines as the door's settings readers take them, made from a
    // named drop file; empty for XTRN.DAT itself, which they read.
    std::shared_ptr<const std::string> node_view;

    // Output layer state.
    int out_handle = -1;  // standard output once the drop file is read
    uint8_t cur_attr = 0;
    int8_t line_count = 0;
    bool at_top = false;
    volatile std::sig_atomic_t aborted = 0;  // set by the local break
    int node_file = -1;                      // NODE.DAB, open for the run
};

extern HostRecord host_record;

// Closes what the record holds open and sets it back to its load state.
void reset_host_record();

}  // namespace lg::host
