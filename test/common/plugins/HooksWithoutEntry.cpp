// A library that loads but offers no hooks.
extern "C" int unit_nothing_here() { return 42; }
