# The utilities' tests: the launcher's road and the shredder's form (unit/utilities/, the form under the
# offscreen platform), the installation and every program's options (integration/), and both on a display of
# their own (x11/). Included where the toolkit's test mains exist, before the tests are added.

# Stand-ins for the invoke library: one whose Invoke records the window id it gets, one without Invoke.
foreach(name fake_invoke no_invoke)
  add_library(${name} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/callers/${name}.c)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VUQ_TEST_HELPER_DIR})
endforeach()

# A library of the other width (ELF class) than the tree's, linked without the C library so that no library
# of that width needs to be installed.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(other_width -m32)
else()
  set(other_width -m64)
endif()
add_custom_command(OUTPUT ${VUQ_TEST_HELPER_DIR}/libother_width.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VUQ_TEST_HELPER_DIR}
  COMMAND ${CMAKE_C_COMPILER} ${other_width} -shared -fPIC -nostdlib -o ${VUQ_TEST_HELPER_DIR}/libother_width.so
          ${CMAKE_CURRENT_SOURCE_DIR}/callers/no_invoke.c
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/callers/no_invoke.c VERBATIM)
add_custom_target(other_width DEPENDS ${VUQ_TEST_HELPER_DIR}/libother_width.so)

set(VUQ_TEST_LIBS_LaunchVuq_test vuq_launch_lib)
set(VUQ_TEST_DEPENDS_LaunchVuq_test fake_invoke no_invoke other_width)
set(VUQ_TEST_LIBS_Shredder_test vuq_shred_lib)
set(VUQ_TEST_MAIN_Shredder_test vuq_qt_test_main)
set(VUQ_TEST_LABEL_Shredder_test integration)

# On the display, with the same sanitizers' settings as the tray's tests there.
set(VUQ_TEST_LIBS_launcher_desktop_test vuq_launch_lib vuq_platform_x11)
set(VUQ_TEST_MAIN_launcher_desktop_test vuq_x11_test_main)
set(VUQ_TEST_DEPENDS_launcher_desktop_test VuqLaunch fake_invoke)
set(VUQ_TEST_ENV_launcher_desktop_test ${VUQ_X11_SANITIZER_ENV})
set(VUQ_TEST_LIBS_shredder_desktop_test vuq_shred_lib)
set(VUQ_TEST_MAIN_shredder_desktop_test vuq_x11_test_main)
set(VUQ_TEST_ENV_shredder_desktop_test ${VUQ_X11_SANITIZER_ENV})
set(VUQ_TEST_MAIN_launcher_invoke_test vuq_x11_test_main)
set(VUQ_TEST_LIBS_launcher_invoke_test vuq_launch_lib)
set(VUQ_TEST_DEPENDS_launcher_invoke_test VuqLaunch vuq ${VUQ_INVOKE_LIBRARY})
set(VUQ_TEST_ENV_launcher_invoke_test ${VUQ_X11_SANITIZER_ENV})

# The installation: installs this build into a temporary machine root, builds the package, and runs the
# installed service there under the emulated manager.
set(VUQ_TEST_LABEL_installation_test integration netns)
set(VUQ_TEST_DEPENDS_installation_test vuq vuqtray VuqLaunch Nullsweep vuqsetup vuqregistry svcmanager ${VUQ_INVOKE_LIBRARY})
if(TARGET vuqrun32)
  list(APPEND VUQ_TEST_DEPENDS_installation_test vuqrun32)
endif()

# Every program answers --help and --version: the programs by name and path, in a header of the build.
set(VUQ_OPTION_PROGRAMS vuq vuqtray VuqLaunch VuqRestart Nullsweep vuqsetup vuq-gateway vuq-update vuq-demopos
    vuq-wedgefeed vuq-d22sim svcmanager vuqregistry vuqmanifest)
set(program_rows "")
foreach(program ${VUQ_OPTION_PROGRAMS})
  string(APPEND program_rows "    {\"${program}\", \"$<TARGET_FILE:${program}>\"},\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/program-paths/ProgramPaths.h
     CONTENT "// The suite's programs in this build tree.\n#pragma once\n\nconst Program kPrograms[] = {\n${program_rows}};\n")
set(VUQ_TEST_DEPENDS_programoptions_test ${VUQ_OPTION_PROGRAMS})
# (A test of the programs' options alone, labelled unit as when it lived with the utilities' tests.)
set(VUQ_TEST_LABEL_programoptions_test unit)
