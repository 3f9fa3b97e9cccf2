/*
 * Trampolines that measure how deep the module's own code goes on the stub's
 * stack (see stack_watch.h). They use no stack of their own: registers are
 * parked in the words below while they paint or scan, so the only words they
 * touch on the stack are the return-address slots the calls occupy anyway.
 *
 * A member trampoline stands in for one member (or the entry point): it
 * paints every word below its caller's return-address slot, calls the
 * member, then scans from the bottom of the stack for the lowest word that no
 * longer holds the paint and hands the figures to StackWatchMemberReturned.
 *
 * An excursion trampoline stands in for a service or a set callback, code
 * that is not the module's: on entry it scans for the lowest word the module
 * has touched so far (the excursion is about to overwrite that area), and
 * after the call it paints again everything the excursion used, so the
 * excursion's own frames are never taken for the module's.
 *
 * Every caller is EFIAPI code, so the direction flag is clear on entry.
 */
    .set STACK_BASE, 0x00200000   /* kStackBase in layout.h */
    .set STACK_PAINT, 0xCFDBCFDB  /* kStackPaint in stack_watch.h */
    .set MEMBER_SLOTS, 64         /* kStackWatchMemberSlots */
    .set EXCURSION_SLOTS, 24      /* kStackWatchExcursionSlots */

    .section .data
    .align 4
    .global StackWatchMemberTargets, StackWatchExcursionTargets
    .global StackWatchReturnSlot, StackWatchLowest, StackWatchMemberSlot
StackWatchMemberTargets:    .fill MEMBER_SLOTS, 4, 0
StackWatchExcursionTargets: .fill EXCURSION_SLOTS, 4, 0
StackWatchReturnSlot: .long 0     /* where the member's return address lies */
StackWatchLowest:     .long 0     /* lowest word the module touched, so far */
StackWatchMemberSlot: .long 0
member_target:     .long 0
member_return:     .long 0
excursion_slot:    .long 0
excursion_target:  .long 0
excursion_return:  .long 0
saved_eax: .long 0
saved_ecx: .long 0
saved_edx: .long 0
saved_edi: .long 0

    .section .text
    /* %slot below stands for the value of slot, so each entry gets its own label. */
    .altmacro

/* %edi = the lowest word below %ecx (an address) that lost the paint, or %ecx when none did. Uses %eax. */
.macro lowest_touched_below
    movl %ecx, %edx
    movl $STACK_BASE, %edi
    subl %edi, %ecx
    shrl $2, %ecx
    movl $STACK_PAINT, %eax
    repe scasl
    je 1f
    leal -4(%edi), %edx
1:
    movl %edx, %edi
.endm

/* StackWatchLowest = the lower of itself and %edi. */
.macro note_lowest
    cmpl StackWatchLowest, %edi
    jae 2f
    movl %edi, StackWatchLowest
2:
.endm

/* Paints [STACK_BASE, %ecx). Uses %eax, %edi. */
.macro paint_below
    movl $STACK_BASE, %edi
    subl %edi, %ecx
    shrl $2, %ecx
    movl $STACK_PAINT, %eax
    rep stosl
.endm

.macro member_entry slot
stack_watch_member_\slot:
    movl $\slot, StackWatchMemberSlot
    jmp stack_watch_member_common
.endm

.macro excursion_entry slot
stack_watch_excursion_\slot:
    movl $\slot, excursion_slot
    jmp stack_watch_excursion_common
.endm

stack_watch_member_common:
    popl member_return
    movl %eax, saved_eax
    movl %ecx, saved_ecx
    movl %edi, saved_edi
    /* The call below puts the member's return address in the word just below. */
    leal -4(%esp), %ecx
    movl %ecx, StackWatchReturnSlot
    movl %ecx, StackWatchLowest
    paint_below
    movl StackWatchMemberSlot, %eax
    movl StackWatchMemberTargets(, %eax, 4), %eax
    movl %eax, member_target
    movl saved_eax, %eax
    movl saved_ecx, %ecx
    movl saved_edi, %edi
    call *member_target
    /* The member's result is in %eax (and %edx for 64 bits). */
    movl %eax, saved_eax
    movl %edx, saved_edx
    movl %edi, saved_edi
    movl StackWatchReturnSlot, %ecx
    lowest_touched_below
    note_lowest
    movl saved_edi, %edi
    call StackWatchMemberReturned
    movl saved_eax, %eax
    movl saved_edx, %edx
    pushl member_return
    ret

stack_watch_excursion_common:
    /* %esp points at the return address into the module: its deepest word now. */
    movl %eax, saved_eax
    movl %ecx, saved_ecx
    movl %edx, saved_edx
    movl %edi, saved_edi
    movl %esp, %ecx
    lowest_touched_below
    note_lowest
    movl excursion_slot, %eax
    movl StackWatchExcursionTargets(, %eax, 4), %eax
    movl %eax, excursion_target
    movl saved_eax, %eax
    movl saved_ecx, %ecx
    movl saved_edx, %edx
    movl saved_edi, %edi
    popl excursion_return
    call *excursion_target
    movl %eax, saved_eax
    movl %edi, saved_edi
    movl %ecx, saved_ecx
    /* Everything below the return-address slot was the excursion's. */
    leal -4(%esp), %ecx
    paint_below
    movl saved_eax, %eax
    movl saved_ecx, %ecx
    movl saved_edi, %edi
    pushl excursion_return
    ret

    .set slot, 0
    .rept MEMBER_SLOTS
    member_entry %slot
    .set slot, slot + 1
    .endr
    .set slot, 0
    .rept EXCURSION_SLOTS
    excursion_entry %slot
    .set slot, slot + 1
    .endr

.macro entry_address kind, slot
    .long stack_watch_\kind\()_\slot
.endm

    .section .rodata
    .align 4
    .global StackWatchMemberEntries, StackWatchExcursionEntries
StackWatchMemberEntries:
    .set slot, 0
    .rept MEMBER_SLOTS
    entry_address member, %slot
    .set slot, slot + 1
    .endr
StackWatchExcursionEntries:
    .set slot, 0
    .rept EXCURSION_SLOTS
    entry_address excursion, %slot
    .set slot, slot + 1
    .endr

    .section .note.GNU-stack, "", @progbits
