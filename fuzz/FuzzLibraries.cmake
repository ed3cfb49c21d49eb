# The service's units that the fuzz targets link, built here as a library of their own: linking the whole of
# vuq_service_lib would compile all of the service (the controller, the links) with the fuzzer's
# instrumentation for nothing. A target that comes to need another unit fails to link: add that unit here.
set(VUQ_FUZZ_SERVICE_UNITS
    ManifestManager ReleaseSignature ServiceThread SwipeRecord devices/USBChangeMonitor
    readers/CPort readers/DriverThread readers/PortList readers/PortListThread readers/USBHIDBaseConduit
    readers/USBHIDFujitsuTeamMSRConduit readers/WinHIDApi)
set(VUQ_FUZZ_SERVICE_SOURCES)
foreach(unit ${VUQ_FUZZ_SERVICE_UNITS})
  set(source ${CMAKE_SOURCE_DIR}/service/${unit}.cpp)
  list(APPEND VUQ_FUZZ_SERVICE_SOURCES ${source})
  # The build-time definitions (the development keys) that service/CMakeLists.txt gives a unit.
  get_source_file_property(definitions ${source} DIRECTORY ${CMAKE_SOURCE_DIR}/service COMPILE_DEFINITIONS)
  if(definitions)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS "${definitions}")
  endif()
endforeach()
add_library(vuq_fuzz_service STATIC ${VUQ_FUZZ_SERVICE_SOURCES})
target_include_directories(vuq_fuzz_service PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vuq_fuzz_service PUBLIC vuq_core vuq_platform PkgConfig::SODIUM)

# set(VUQ_FUZZ_LIBS_<file name without .cpp> <libraries>)
set(VUQ_FUZZ_LIBS_manifestlines_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_releasesig_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_trackframe_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_fujitsuswipe_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_drivertracks_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_wedgeevents_fuzz vuq_platform)
set(VUQ_FUZZ_LIBS_uevent_fuzz vuq_fuzz_service)
set(VUQ_FUZZ_LIBS_teamreport_fuzz vuq_fuzz_service)
