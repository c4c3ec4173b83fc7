// Writes the files a host BBS prepares for a door on a node: the drop file
// XTRN.DAT, INTRSBBS.DAT, the node file NODE.DAB, USER/NAME.DAT and the MSGS
// directory. The tests and lg-host share it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lg::nodewriter {

// Every line of XTRN.DAT, by the field it fills. Texts are written as given.
struct DropFile {
    std::string user_name = "Test Caller";      // 1
    std::string line2_name = "Lintelgard BBS";  // 2
    std::string sysop_name = "The Sysop";       // 3
    std::string line4_name;                     // 4
    std::string ctrl_dir;                       // 5: host control directory (NODE.DAB)
    std::string data_dir;                       // 6: host data directory (USER, MSGS)
    std::string node_count = "4";               // 7
    std::string node_number = "1";              // 8
    std::string time_left = "3600";             // 9: seconds
    std::string terminal = "Y";                 // 10: Y colour ANSI, M mono ANSI, else none
    std::string screen_rows = "24";             // 11
    std::string line12_number = "0";            // 12
    std::string security_level = "10";          // 13
    std::string line14;                         // 14 (not read)
    std::string line15_text;                    // 15
    std::string line16_char = "N";              // 16
    std::string user_number = "1";              // 17
    std::string status_text;                    // 18
    std::string port_number = "1";              // 19: 0 for a local caller
    std::string port_irq = "0";                 // 20
    std::string port_address = "0";             // 21 (hexadecimal)
    std::string line22_rate = "0";              // 22
    std::string line23_flag = "N";              // 23
    std::string line24_flag = "N";              // 24
    std::array<std::string, 6> line25_texts;    // 25 to 30
    std::string carrier_word_addr = "0";        // 31
    std::vector<std::string> program_names;     // 32 (the count) and 33 to 32+N
    std::array<std::string, 4> line33n_texts;   // 33+N to 36+N
    std::string line37n_hex = "0";              // 37+N
    // 38+N to 50+N; the file ends after the first one left empty (nullopt).
    std::optional<std::string> line38n_text = "";
    std::optional<std::string> line39n_text = "";
    std::optional<std::string> line40n_text = "";
    std::optional<std::string> line41n_text = "";
    std::optional<std::string> line42n_text = "";
    std::optional<std::string> timeslice_mask = "0";  // 43+N
    std::optional<std::string> line44n_name = "";
    std::optional<std::string> line45n_number = "0";
    std::optional<std::string> program_dir;  // 46+N
    std::optional<std::string> text_dir;     // 47+N
    std::optional<std::string> temp_dir;     // 48+N
    std::optional<std::string> line49n_text;
    std::optional<std::string> line50n_hex;

    // Ends the file after line 37+N.
    void end_after_37n();
};

// Replaces p with text as one step: text goes to a temporary file in p's
// directory, which is then renamed over p, so a reader opening p meanwhile
// sees the old content or the new, never a part. Throws on failure.
void replace_file(const std::filesystem::path& p, const std::string& text);
// Creates p holding text, appearing whole, unless p exists already. True
// when this call made it.
bool create_file_whole(const std::filesystem::path& p, const std::string& text);

// The text of XTRN.DAT, each line ended by line_end.
std::string render_drop_file(const DropFile& d, const std::string& line_end = "\r\n");
// Writes node_dir/XTRN.DAT.
void write_drop_file(const std::filesystem::path& node_dir, const DropFile& d);
// Writes node_dir/INTRSBBS.DAT holding one number.
void write_intrsbbs(const std::filesystem::path& node_dir, const std::string& first_line);

// One 15-byte node record of NODE.DAB (little-endian fields).
struct NodeRecord {
    uint8_t state = 0;
    uint8_t errors = 0;
    uint8_t activity = 0;
    uint16_t user_number = 0;
    uint16_t rate = 0;
    uint16_t flags = 0;
    uint16_t activity_arg = 0;
    uint32_t extra = 0;

    std::array<uint8_t, 15> encode() const;
    static NodeRecord decode(const uint8_t* bytes);
};

// Creates (or extends) ctrl_dir/NODE.DAB so that it holds nodes records.
void write_node_file(const std::filesystem::path& ctrl_dir, int nodes);
// Writes record of node (from 1) in ctrl_dir/NODE.DAB under a region lock.
void write_node_record(const std::filesystem::path& ctrl_dir, int node, const NodeRecord& r);
// Reads record of node (from 1) from ctrl_dir/NODE.DAB.
NodeRecord read_node_record(const std::filesystem::path& ctrl_dir, int node);
// Changes record of node (from 1) in ctrl_dir/NODE.DAB with change, holding
// the record's region lock from the read to the write, as the door does.
// Returns the record as written.
NodeRecord update_node_record(const std::filesystem::path& ctrl_dir, int node,
                              const std::function<void(NodeRecord&)>& change);
// The number of records in ctrl_dir/NODE.DAB, or -1 when there is none.
int node_count(const std::filesystem::path& ctrl_dir);

// Writes data_dir/USER/NAME.DAT with one name per user number (from 1) and
// makes data_dir/MSGS.
void write_user_names(const std::filesystem::path& data_dir, const std::vector<std::string>& names);

}  // namespace lg::nodewriter
