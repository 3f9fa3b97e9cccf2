// A module object that needs a symbol from outside itself, which the check must refuse.
extern "C" int OutsideHelper(int);
int Call(int Value) { return OutsideHelper(Value); }
