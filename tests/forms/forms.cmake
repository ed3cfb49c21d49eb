# The tests of the tray's prompt forms: one program per file under the offscreen platform (label
# integration), driven through a scripted modal host.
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
