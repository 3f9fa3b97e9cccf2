/* The boot stub runs where the emulator loads it, at 16 MiB (layout.h). */
ENTRY(_start)
SECTIONS
{
  . = 0x01000000;
  .text : { *(.multiboot) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  StubImageEnd = .;
  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) }
}
