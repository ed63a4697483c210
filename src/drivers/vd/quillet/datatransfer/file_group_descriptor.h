#pragma once

#include <cstdint>
#include <string_view>

#include "basics/data_view.h"

// A FILEGROUPDESCRIPTORW as bytes: a count, then that many records.
namespace layouts {

inline constexpr std::size_t kFileCountSize = 4;
inline constexpr std::size_t kFileRecordSize = 592;

// The count that a descriptor claims; 0 when it is too short to have one.
[[nodiscard]] std::uint32_t file_count(basics::ByteView descriptor);
[[nodiscard]] basics::ByteView file_record(basics::ByteView descriptor, std::uint32_t index);

enum class DescriptorError { None, TooManyItems, ShortBlock };

// Takes as much of a local application's block as its count claims, and one record's room at least.
[[nodiscard]] DescriptorError copy_local_descriptor(basics::ByteView block, basics::Bytes& descriptor);

// The one rule for a descriptor from outside, the session's or a peer's, wherever it goes: it claims only
// the whole records that it holds. False when it holds none, or any name is unsafe.
[[nodiscard]] bool accept_outside_descriptor(basics::Bytes& descriptor);
// For an application that pastes the files of an accepted descriptor: each record asks for a progress dialog.
void ask_for_progress(basics::Bytes& descriptor);

// Applications append these names to the target folder without looking at them, so a name is refused
// that leads elsewhere: out of the folder, to a device, or to a name that Windows shortens.
[[nodiscard]] bool stays_in_target_folder(std::u16string_view name);

}  // namespace layouts
