# Extra libraries of single test files: set(VUQ_TEST_LIBS_<file name without .cpp> <libraries>)
set(VUQ_TEST_LIBS_manifestmanager_test vuq_service_lib)
set(VUQ_TEST_LIBS_syslogmanager_test vuq_service_lib)
set(VUQ_TEST_LIBS_invoke_client_mt_test vuq_invoke)
set(VUQ_TEST_LIBS_invoke_server_mt_test vuq_service_lib vuq_invoke)

# The service program, started by its test as a real process.
set(VUQ_TEST_LABEL_vuqservice_test integration)
set(VUQ_TEST_DEPENDS_vuqservice_test vuq)
set(VUQ_TEST_LIBS_vuqrun_library_test vuq_invoke ${CMAKE_DL_LIBS})
set(VUQ_TEST_LABEL_shellsearch_test integration)
set(VUQ_TEST_LABEL_invoke_endtoend_test netns)
set(VUQ_TEST_DEPENDS_invoke_endtoend_test vuq)
set(VUQ_TEST_LIBS_invoke_trace_test vuq_invoke)
set(VUQ_TEST_LIBS_wiped_temporaries_test vuq_freed_blocks)
# The card readers' tests play the readers with the simulators of tools/readers.
foreach(name wedgereader_mt_test cport_mt_test fujitsuframe_test portlistthread_mt_test driverthread_mt_test
             readers_endtoend_mt_test)
  set(VUQ_TEST_LIBS_${name} vuq_readers)
endforeach()
set(VUQ_TEST_LIBS_readerwipe_test vuq_freed_blocks vuq_readers)
set(VUQ_TEST_LABEL_readers_endtoend_mt_test integration)
