# set(VUQ_FUZZ_LIBS_<file name without .cpp> <libraries>)
set(VUQ_FUZZ_LIBS_manifestlines_fuzz vuq_service_lib)
set(VUQ_FUZZ_LIBS_trackframe_fuzz vuq_service_lib)
