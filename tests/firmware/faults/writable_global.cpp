// A module object with initialised writable data, which the check must refuse.
int Counter = 7;
int Bump() { return ++Counter; }
