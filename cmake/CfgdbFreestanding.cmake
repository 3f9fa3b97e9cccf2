# The code-generation rules of every freestanding IA-32 object: the module's
# firmware object and the script player that a boot stub links.
# -ffreestanding/-nostdlib: no C library or start files exist in PEI.
# -fno-pic/-fno-pie: the code executes in place at its link address.
# -mgeneral-regs-only and no SSE/x87: PEI code may not touch FPU/SSE state.
# -Os: boot flash is scarce.
# -fno-asynchronous-unwind-tables and no exceptions/RTTI: no unwinder exists.
# -fno-threadsafe-statics, -fno-common, -fno-stack-protector: nothing that
#   needs guard variables, COMMON blocks or a canary in writable memory.
# -fno-tree-loop-distribute-patterns: keep copy loops from becoming memcpy calls.
# -ffunction-sections: one section per function, so a linker can drop the unused.
set(CFGDB_FREESTANDING_FLAGS
  -m32 -march=i686 -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -mgeneral-regs-only -mno-sse -mno-sse2 -mno-mmx -mno-80387 -Os
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics -fno-common
  -fno-stack-protector -fno-tree-loop-distribute-patterns -ffunction-sections)
