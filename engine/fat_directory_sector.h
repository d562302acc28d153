// Tests on raw FAT directory entries and sectors, shared by the FAT engines
// and by the carving rules (a directory sector ends a carved file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/fat_directory_entry.h"
#include "platform/byte_reader.h"

namespace selvane {

// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(std::span<const uint8_t> name11);

// Whether a sector begins a subdirectory: a "." entry and a ".." entry, both
// directories of size 0.
bool IsDirectoryStartSector(std::span<const uint8_t> sector);

// Whether a sector holds FAT directory entries and nothing else: each passes
// IsPlausibleEntry, short entries are clean 8.3 names with a valid creation
// time, a long name of up to 20 parts closes with its short entry (or goes on
// in the next sector), and no entry repeats one filler pattern.
bool IsFatDirectorySector(std::span<const uint8_t> sector);

}  // namespace selvane
