// The program that carries the test programs' precompiled GoogleTest header: built with their flags, it
// compiles the header once for the tree. It has no tests of its own.
