# The tests of the tray's prompt forms: one program per file under the offscreen platform (label
# integration), driven through a scripted modal host; and the display test on an X server of its own
# started by xvfb-run (label x11), which saves a picture of every form in <build>/test-output/forms.
add_library(vuq_forms_test_app OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/support/FormsTestApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/ScriptedModalHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/FormSteps.cpp)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_include_directories(vuq_forms_test_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vuq_forms_test_app PUBLIC vuq_tray_forms Qt6::Test GTest::gtest)

foreach(name promptlists_test inputform_test auxforms_test menuforms_test)
  set(VUQ_TEST_LIBS_${name} vuq_forms_test_app)
endforeach()
list(APPEND VUQ_TEST_LIBS_promptlists_test vuq_freed_blocks)
list(APPEND VUQ_TEST_LIBS_inputform_test vuq_freed_blocks)
vuq_add_test_dir(forms integration)

# The display test: the whole program under xvfb-run where it is installed; without it the test has no
# display and skips (fails under CI=true).
find_package(X11 REQUIRED)
add_executable(forms_display_test ${CMAKE_CURRENT_LIST_DIR}/display/formsdisplay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display/XKeyTyper.cpp)
target_link_libraries(forms_display_test PRIVATE vuq_test_support vuq_forms_test_app GTest::gtest_main
  X11::X11 X11::Xtst)
target_compile_definitions(forms_display_test PRIVATE VUQ_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
add_test(NAME forms_display_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/display/run_on_xvfb.sh $<TARGET_FILE:forms_display_test>)
set_tests_properties(forms_display_test PROPERTIES LABELS x11 TIMEOUT 300
  ENVIRONMENT "TZ=UTC;LC_ALL=C;VUQ_FORMS_PLATFORM=xcb")
