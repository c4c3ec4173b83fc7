// Descriptor-level work on files the host's nodes share: reads and writes at
// an offset, region locks and cutting a file to nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lg::platform {

// How a try for a region lock ended.
enum class RegionLock {
    taken,   // this node holds it
    busy,    // another open of the file holds some of the bytes
    failed,  // it cannot be taken at all
};
// Tries once, without waiting, to lock len bytes of the file open on fd from
// start for this node alone. The lock belongs to this open file, so closing
// some other descriptor of the same file in this process leaves it in place.
RegionLock try_lock_region(int fd, int64_t start, int64_t len);
// Releases a lock taken by try_lock_region.
void unlock_region(int fd, int64_t start, int64_t len);
// Reads up to n bytes from offset; the count read (fewer at the end of the
// file), or -1.
int64_t read_at(int fd, int64_t offset, void* buf, size_t n);
// Writes n bytes at offset; the count written, or -1.
int64_t write_at(int fd, int64_t offset, const void* buf, size_t n);
// The size of the file open on fd, or -1.
int64_t open_file_size(int fd);
// Cuts the file open on fd to 0 bytes; false when it fails.
bool truncate_open_file(int fd);

}  // namespace lg::platform
