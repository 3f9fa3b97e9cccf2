// The parts of the PE/COFF format that the packer reads and patches: the
// DOS stub's pointer to the PE header, the COFF file header, the PE32
// optional header and its data directories, the section table and the base
// relocation blocks. Offsets are from the start of each header; every field
// is little-endian and read through the byte helpers. The fields the boot
// stub reads as well have their one home in cfgdb_format/pe_image.h.
#pragma once

#include <cfgdb_format/pe_image.h>

#include <cstdint>

namespace cfgdb::pack::pe {

constexpr std::uint16_t kDosMagic = PE_DOS_MAGIC;
constexpr std::uint32_t kDosPeOffset = PE_DOS_PE_OFFSET;
constexpr std::uint32_t kPeSignature = PE_SIGNATURE;
constexpr std::uint32_t kPeSignatureSize = PE_SIGNATURE_SIZE;

// COFF file header, after the 4-byte signature.
constexpr std::uint32_t kCoffSize = PE_COFF_HEADER_SIZE;
constexpr std::uint32_t kCoffMachine = 0;
constexpr std::uint32_t kCoffSectionCount = 2;
constexpr std::uint32_t kCoffOptionalSize = 16;
constexpr std::uint16_t kMachineI386 = 0x014C;

// PE32 optional header.
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint32_t kOptMagic = 0;
constexpr std::uint32_t kOptEntryPoint = PE_OPTIONAL_ENTRY_POINT;
constexpr std::uint32_t kOptImageBase = PE_OPTIONAL_IMAGE_BASE;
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
constexpr std::uint32_t kTeHeaderSize = TE_HEADER_SIZE;
constexpr std::uint16_t kTeSignature = TE_SIGNATURE;
constexpr std::uint32_t kTeSignatureAt = 0;
constexpr std::uint32_t kTeMachine = 2;
constexpr std::uint32_t kTeSectionCount = 4;  // 8 bits
constexpr std::uint32_t kTeSubsystem = 5;     // 8 bits
constexpr std::uint32_t kTeStrippedSize = TE_STRIPPED_SIZE;
constexpr std::uint32_t kTeEntryPoint = TE_ENTRY_POINT;
constexpr std::uint32_t kTeBaseOfCode = 12;
constexpr std::uint32_t kTeImageBase = TE_IMAGE_BASE;  // 64 bits
constexpr std::uint32_t kTeRelocationDirectory = 24;
constexpr std::uint32_t kTeDebugDirectory = 32;
constexpr std::uint32_t kOptBaseOfCode = 20;
constexpr std::uint32_t kDirectoryDebug = 6;

}  // namespace cfgdb::pack::pe
