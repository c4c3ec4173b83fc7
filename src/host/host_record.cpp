/*
 * Holds the shared record; a reset closes the node file before rebuilding it in place.
 */
#include "host/host_record.h"

#include <new>

#include "platform/files.h"

namespace lg::host {

HostRecord host_record;

void reset_host_record() {
    platform::close_file(host_record.node_file);
    host_record.~HostRecord();
    new (&host_record) HostRecord();
}

}  // namespace lg::host
