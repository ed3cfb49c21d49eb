# The tray's prompt forms (Qt 6 Widgets): the input form with its keypad, the clerk-management, message
# and active-menu forms, the on-screen keyboard and the notice page, over one shared prompt-form base.
# The tray's main form links vuq_tray_forms and makes one ZPromptForms.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(vuq_tray_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PromptLists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PromptWidgets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VuqForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PromptForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatentForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyboardForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MenuForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManageForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ActiveMenuForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PromptForms.cpp)
target_include_directories(vuq_tray_forms PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vuq_tray_forms PUBLIC vuq_core vuq_platform Qt6::Widgets)
