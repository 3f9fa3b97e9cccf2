/*
 * Layout of the module's PE32 image. The section alignment equals the file
 * alignment (both set on the command line), so the file is the memory image
 * and the module executes in place wherever its section data lies. Code,
 * then constant data, then the base relocations a volume tool needs to
 * rebase it. Nothing else is placed on purpose: a writable section the
 * objects should not have lands after these as an orphan, where the image
 * check refuses it.
 */
SECTIONS
{
  /* The headers are part of the image: the code follows them in memory as in the file. */
  . = SIZEOF_HEADERS;
  .text ALIGN(__section_alignment__) :
  {
    *(.text .text.*)
  }
  .rdata ALIGN(__section_alignment__) :
  {
    *(.rodata .rodata.*)
  }
  .reloc ALIGN(__section_alignment__) :
  {
    *(.reloc)
  }
  /* The empty import directory that the PE emulation always makes. */
  /DISCARD/ : { *(.idata*) *(.note*) *(.comment) }
}
