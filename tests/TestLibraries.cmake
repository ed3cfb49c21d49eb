# Extra libraries of single test files: set(VUQ_TEST_LIBS_<file name without .cpp> <libraries>)
set(VUQ_TEST_LIBS_manifestmanager_test vuq_service_lib)
set(VUQ_TEST_LIBS_syslogmanager_test vuq_service_lib)
set(VUQ_TEST_LIBS_invoke_client_mt_test vuq_invoke)
