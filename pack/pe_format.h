// The parts of the PE/COFF format that the packer reads and patches: the
// DOS stub's pointer to the PE header, the COFF file header, the PE32
// optional header and its data directories, the section table and the base
// relocation blocks. Offsets are from the start of each header; every field
// is little-endian and read through the byte helpers.
#pragma once

#include <cstdint>

namespace cfgdb::pack::pe {

constexpr std::uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr std::uint32_t kDosPeOffset = 0x3C;
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// COFF file header, after the 4-byte signature.
constexpr std::uint32_t kCoffSize = 20;
constexpr std::uint32_t kCoffMachine = 0;
constexpr std::uint32_t kCoffSectionCount = 2;
constexpr std::uint32_t kCoffOptionalSize = 16;
constexpr std::uint16_t kMachineI386 = 0x014C;

// PE32 optional header.
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint32_t kOptMagic = 0;
constexpr std::uint32_t kOptEntryPoint = 16;
constexpr std::uint32_t kOptImageBase = 28;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptSizeOfHeaders = 60;
constexpr std::uint32_t kOptCheckSum = 64;
constexpr std::uint32_t kOptSubsystem = 68;
constexpr std::uint32_t kOptDirectoryCount = 92;
constexpr std::uint32_t kOptDirectories = 96;
constexpr std::uint32_t kDirectoryImport = 1;
constexpr std::uint32_t kDirectoryBaseRelocation = 5;
constexpr std::uint16_t kSubsystemBootServiceDriver = 11;

// Section table entries.
constexpr std::uint32_t kSectionSize = 40;
constexpr std::uint32_t kSectionVirtualSize = 8;
constexpr std::uint32_t kSectionVirtualAddress = 12;
constexpr std::uint32_t kSectionRawSize = 16;
constexpr std::uint32_t kSectionRawPointer = 20;
constexpr std::uint32_t kSectionCharacteristics = 36;
constexpr std::uint32_t kSectionMemWrite = 0x80000000;

// Base relocation blocks: page RVA, block size, then 16-bit entries of
// type (high 4 bits) and page offset (low 12 bits).
constexpr std::uint32_t kRelocBlockHead = 8;
constexpr std::uint16_t kRelocAbsolute = 0;
constexpr std::uint16_t kRelocHighLow = 3;

// The TE header that replaces a PE32 image's headers up to its section
// table: the section table and every section follow it unchanged, so the
// image's RVA 0 lies StrippedSize - kTeHeaderSize bytes before the header.
constexpr std::uint32_t kTeHeaderSize = 40;
constexpr std::uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr std::uint32_t kTeSignatureAt = 0;
constexpr std::uint32_t kTeMachine = 2;
constexpr std::uint32_t kTeSectionCount = 4;  // 8 bits
constexpr std::uint32_t kTeSubsystem = 5;     // 8 bits
constexpr std::uint32_t kTeStrippedSize = 6;
constexpr std::uint32_t kTeEntryPoint = 8;
constexpr std::uint32_t kTeBaseOfCode = 12;
constexpr std::uint32_t kTeImageBase = 16;  // 64 bits
constexpr std::uint32_t kTeRelocationDirectory = 24;
constexpr std::uint32_t kTeDebugDirectory = 32;
constexpr std::uint32_t kOptBaseOfCode = 20;
constexpr std::uint32_t kDirectoryDebug = 6;

}  // namespace cfgdb::pack::pe
