#pragma once

#include <cstddef>
#include <cstdint>

// The layout of the zip records that the writer writes and the reader reads: signatures, fixed
// sizes, where each field sits from the start of its record, and the values this program uses.
// Every number is little-endian in the file.
namespace tervalo::zip {

// Local file header: the entry's name and sizes, right before its data.
constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kLocalVersionNeeded = 4;
constexpr std::size_t kLocalFlags = 6;
constexpr std::size_t kLocalMethod = 8;
constexpr std::size_t kLocalTime = 10;  // the date follows at 12
constexpr std::size_t kLocalCrc = 14;
constexpr std::size_t kLocalCompressedSize = 18;
constexpr std::size_t kLocalSize = 22;
constexpr std::size_t kLocalNameLength = 26;
constexpr std::size_t kLocalExtraLength = 28;

// Central directory header: the entry as the directory at the end of the archive describes it.
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kCentralVersionMadeBy = 4;
constexpr std::size_t kCentralVersionNeeded = 6;
constexpr std::size_t kCentralFlags = 8;
constexpr std::size_t kCentralMethod = 10;
constexpr std::size_t kCentralTime = 12;  // the date follows at 14
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kCentralCompressedSize = 20;
constexpr std::size_t kCentralSize = 24;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::size_t kCentralLocalOffset = 42;

// End of central directory record: the last record, followed only by the archive's comment.
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEndEntriesHere = 8;
constexpr std::size_t kEndEntries = 10;
constexpr std::size_t kEndDirectorySize = 12;
constexpr std::size_t kEndDirectoryOffset = 16;
constexpr std::size_t kEndCommentLength = 20;
constexpr std::size_t kMaxComment = 0xFFFF;

// ZIP64 end of central directory record, and the locator right before the end record that points
// to it; they hold the counts and offsets whose fields in the end record are full.
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64EndRecordLead = 12;  // signature and size field, outside the size
constexpr std::size_t kZip64EndEntries = 32;
constexpr std::size_t kZip64EndDirectoryOffset = 48;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64LocatorEndOffset = 8;

// An extra field: a 2-byte id and a 2-byte length, then its data. The ZIP64 extra field holds 8-byte
// values, in the order size, compressed size, local header offset, for just those whose 32-bit
// fields are full; in a local header it holds both sizes.
constexpr std::size_t kExtraHeaderSize = 4;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::size_t kZip64LocalExtraSize = 16;

// A 16-bit count or 32-bit size or offset at this value means "see the ZIP64 records".
constexpr std::uint16_t kFull16 = 0xFFFF;
constexpr std::uint32_t kFull32 = 0xFFFFFFFF;

// General-purpose flags: bit 0, the entry is encrypted; bit 11, its name is UTF-8.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;

// Compression methods.
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

// Versions: 2.0 reads deflate, 4.5 reads ZIP64. "Version made by" with a high byte of 0 says
// MS-DOS attributes, as a Windows writer records them.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

}  // namespace tervalo::zip
