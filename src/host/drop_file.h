// The host's drop file, read once at start-up into the host record: XTRN.DAT
// in the node directory, or the DOOR32.SYS or DOOR.SYS the sysop names.
#pragma once

#include <optional>
#include <string>

namespace lg::host {

// Reads node_dir's XTRN.DAT (and INTRSBBS.DAT) into the host record,
// prepares the output layer, opens NODE.DAB for the run and checks that
// USER\NAME.DAT can be opened. With a DOOR32.SYS or DOOR.SYS named, reads
// that instead and opens no host file. Every failure ends the program with
// status 1.
void read_drop_file();

// Takes the sysop's drop-file choice into the host record. With a file
// named, node_dir becomes the directory of the door's per-node files: the
// file's own for XTRN.DAT, or when the host gives no node directory. True
// when a file is named.
bool take_drop_choice(std::optional<std::string>& node_dir);

// The break handler: the local break stops text output for the run.
void on_ctrl_break();

// The full form of dir when it has at most 49 characters; else dir itself.
std::string make_absolute(const std::string& dir);

}  // namespace lg::host
