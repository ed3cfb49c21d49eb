# set(VUQ_FUZZ_LIBS_<file name without .cpp> <libraries>)
