/*
 * The boot stub's first instructions. The emulator loads the stub as a
 * multiboot kernel in 32-bit protected mode with paging off; the stub loads
 * its own flat segments, takes its stack and enters StubMain with the
 * multiboot magic and information address. The exception entries push a
 * uniform frame (registers, vector, error code) for StubException.
 */
    .set MULTIBOOT_MAGIC, 0x1BADB002
    .set MULTIBOOT_FLAGS, 0x00000003 /* modules page-aligned, memory information */

    .section .multiboot, "a"
    .align 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .section .rodata
    .align 8
stub_gdt:
    .quad 0
    .quad 0x00CF9A000000FFFF /* 0x08: flat 32-bit code */
    .quad 0x00CF92000000FFFF /* 0x10: flat 32-bit data */
stub_gdt_end:
stub_gdt_pointer:
    .word stub_gdt_end - stub_gdt - 1
    .long stub_gdt

    .section .text
    .global _start
_start:
    cli
    lgdt stub_gdt_pointer
    ljmp $0x08, $1f
1:
    movw $0x10, %cx
    movw %cx, %ds
    movw %cx, %es
    movw %cx, %fs
    movw %cx, %gs
    movw %cx, %ss
    movl StubStackTop, %esp
    cld
    pushl %ebx
    pushl %eax
    call StubMain
2:
    hlt
    jmp 2b

/* Vectors that push no error code get a zero one, so every frame is alike. */
.macro exception_entry vector, has_error
    .global stub_exception_\vector
stub_exception_\vector:
    .if \has_error == 0
    pushl $0
    .endif
    pushl $\vector
    jmp stub_exception_common
.endm

exception_entry 0, 0
exception_entry 1, 0
exception_entry 2, 0
exception_entry 3, 0
exception_entry 4, 0
exception_entry 5, 0
exception_entry 6, 0
exception_entry 7, 0
exception_entry 8, 1
exception_entry 9, 0
exception_entry 10, 1
exception_entry 11, 1
exception_entry 12, 1
exception_entry 13, 1
exception_entry 14, 1
exception_entry 15, 0
exception_entry 16, 0
exception_entry 17, 1
exception_entry 18, 0
exception_entry 19, 0
exception_entry 20, 0
exception_entry 21, 1
exception_entry 22, 0
exception_entry 23, 0
exception_entry 24, 0
exception_entry 25, 0
exception_entry 26, 0
exception_entry 27, 0
exception_entry 28, 0
exception_entry 29, 1
exception_entry 30, 1
exception_entry 31, 0

stub_exception_common:
    pushal
    pushl %esp
    call StubException
3:
    hlt
    jmp 3b

    .section .rodata
    .align 4
    .global StubExceptionEntries
StubExceptionEntries:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .long stub_exception_\n
    .endr

    .section .note.GNU-stack, "", @progbits
