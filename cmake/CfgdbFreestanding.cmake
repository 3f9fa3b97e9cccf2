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

# The module's firmware object adds these to the rules above; the script
# player keeps the plain calling convention, because a boot stub built
# elsewhere calls into it.
# -fdata-sections: with -ffunction-sections, the link drops whatever nothing reaches.
# -fstack-usage: each frame size in a .su file, summed per member by make bench.
# -mpreferred-stack-boundary=2: without SSE nothing needs 16-byte frames; keep 4.
# -fomit-frame-pointer, -mno-accumulate-outgoing-args: no frame register,
#   and arguments pushed only while a call needs them.
# -mregparm=3: calls inside the module pass three arguments in registers;
#   members, the entry point and every service and callback type are EFIAPI,
#   which keeps them on the stack. A call the compiler makes on its own
#   (memcpy, a 64-bit division) would take the register convention too;
#   the object check refuses one, as it refuses every undefined symbol.
# --param=max-inline-insns-size=16: -Os weighs a small inline function by
#   its body before its byte loads are merged into one move, and would keep
#   the field readers out of line as calls; inlining them is smaller.
set(CFGDB_MODULE_FIRMWARE_FLAGS
  -fdata-sections -fstack-usage -mpreferred-stack-boundary=2 -fomit-frame-pointer
  -mno-accumulate-outgoing-args -mregparm=3 --param=max-inline-insns-size=16)
