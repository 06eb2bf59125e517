// A library that is no module: it lacks the entry point.
#include <memory>

extern "C" int quilixSomethingElse() { return 1; }
