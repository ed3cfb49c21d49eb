# set(VUQ_FUZZ_LIBS_<file name without .cpp> <libraries>)
set(VUQ_FUZZ_LIBS_manifestlines_fuzz vuq_service_lib)
set(VUQ_FUZZ_LIBS_wedgeevents_fuzz vuq_platform)
set(VUQ_FUZZ_LIBS_fujitsuswipe_fuzz vuq_service_lib)
