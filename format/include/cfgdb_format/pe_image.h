/*
 * The fields of a PE32 or TE image that both its writer (`cfgdb pack`,
 * which checks, rebases and converts the module's image) and its loader
 * (the boot stub, which finds a PEIM's entry point) read: where the PE
 * header lies and how it is signed, the optional header's entry point and
 * image base, and the TE header that stands in for the PE headers. Offsets
 * are from the start of each header; every field is little-endian.
 */
#ifndef CFGDB_FORMAT_PE_IMAGE_H
#define CFGDB_FORMAT_PE_IMAGE_H

#define PE_DOS_MAGIC 0x5A4Du     /* "MZ", the image's first two bytes */
#define PE_DOS_PE_OFFSET 0x3Cu   /* 32 bits: where the PE signature lies */
#define PE_SIGNATURE 0x00004550u /* "PE\0\0" */
#define PE_SIGNATURE_SIZE 4u
#define PE_COFF_HEADER_SIZE 20u     /* the COFF file header, after the signature */
#define PE_OPTIONAL_ENTRY_POINT 16u /* AddressOfEntryPoint, an RVA */
#define PE_OPTIONAL_IMAGE_BASE 28u  /* 32 bits in a PE32 image */

/*
 * The TE header replaces a PE32 image's headers up to its section table,
 * so the image's RVA 0 lies StrippedSize less the TE header's size before
 * the header.
 */
#define TE_HEADER_SIZE 40u
#define TE_SIGNATURE 0x5A56u /* "VZ" */
#define TE_STRIPPED_SIZE 6u  /* 16 bits */
#define TE_ENTRY_POINT 8u    /* an RVA */
#define TE_IMAGE_BASE 16u    /* 64 bits */

#endif /* CFGDB_FORMAT_PE_IMAGE_H */
