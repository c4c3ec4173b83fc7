// The host's drop file XTRN.DAT, read once at start-up into the host record.
#pragma once

#include <string>

namespace lg::host {

// Reads node_dir's XTRN.DAT (and INTRSBBS.DAT) into the host record,
// prepares the output layer, opens NODE.DAB for the run and checks that
// USER\NAME.DAT can be opened. Every failure ends the program with status 1.
void read_drop_file();

// The break handler: the local break stops text output for the run.
void on_ctrl_break();

// The full form of dir when it has at most 49 characters; else dir itself.
std::string make_absolute(const std::string& dir);

}  // namespace lg::host
