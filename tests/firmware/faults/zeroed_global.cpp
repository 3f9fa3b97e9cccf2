// A module object with zero-initialised writable data (.bss), which the check must refuse.
static int Calls;
int Count() { return ++Calls; }
