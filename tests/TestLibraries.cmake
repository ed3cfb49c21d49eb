# Extra libraries of single test files: set(VUQ_TEST_LIBS_<file name without .cpp> <libraries>)

# The tests of single units beside their unit tests that drive it over real sockets, pseudo-terminals, files
# and processes, or with the emulators of tools/: labelled integration, as integration/'s own.
foreach(name ClientThread_mt_test CPort_mt_test DriverThread_mt_test GatewayEmulator_mt_test GatewayPeer_test
             InvokeClient_mt_test InvokeServerThread_mt_test NetAdapters_test PortListThread_mt_test
             ProcessSpawner_test ProcessTable_test RestartManagerThread_mt_test ServiceHost_test
             ServiceManager_test Sockets_mt_test USBHIDFujitsuTeamMSRConduit_mt_test UpdateThread_mt_test
             VuqRun_test WedgeReader_mt_test)
  set(VUQ_TEST_LABEL_${name} integration)
endforeach()
# The tray's tests: its server over real sockets, its forms with the toolkit.
set(VUQ_TEST_FOLDER_LABEL_unit/tray integration)
set(VUQ_TEST_LIBS_ManifestManager_test vuq_service_lib)
set(VUQ_TEST_LIBS_ReleaseSignature_test vuq_service_lib vuq_manifest_signer)
set(VUQ_TEST_LIBS_SysLogManager_test vuq_service_lib)
set(VUQ_TEST_LIBS_recordwipe_test vuq_freed_blocks)
set(VUQ_TEST_LIBS_InvokeClient_mt_test vuq_invoke)
set(VUQ_TEST_LIBS_InvokeServerThread_mt_test vuq_service_lib vuq_invoke)

# The service program, started by its test as a real process.
set(VUQ_TEST_LABEL_vuqservice_test integration)
set(VUQ_TEST_DEPENDS_vuqservice_test vuq)
set(VUQ_TEST_LIBS_VuqRun_test vuq_invoke ${CMAKE_DL_LIBS})
set(VUQ_TEST_LABEL_shellsearch_test integration)
set(VUQ_TEST_LABEL_invoke_endtoend_test netns)
set(VUQ_TEST_DEPENDS_invoke_endtoend_test vuq)
set(VUQ_TEST_LIBS_InvokeClient_test vuq_invoke)

# The tray: its server and session alone, or its forms (with the toolkit) under a main that makes the
# application object.
set(VUQ_TEST_LIBS__VuqTrayServerThread_mt_test vuq_tray_session)
set(VUQ_TEST_LIBS_MainForm_mt_test vuq_tray_lib)
set(VUQ_TEST_MAIN_MainForm_mt_test vuq_qt_test_main)
set(VUQ_TEST_DEPENDS_MainForm_mt_test tray_icons)
# The handlers of the service's requests, with the real forms on the offscreen platform.
set(VUQ_TEST_LIBS_RequestHandlers_test vuq_tray_lib)
set(VUQ_TEST_MAIN_RequestHandlers_test vuq_qt_test_main)
# The server as the main form runs it, its arrivals read in the toolkit's event loop.
set(VUQ_TEST_LIBS_TrayServer_mt_test vuq_tray_lib)
set(VUQ_TEST_MAIN_TrayServer_mt_test vuq_qt_test_main)
# The prompt forms alone, on the offscreen platform.
foreach(name PromptLists_test InputForm_test auxforms_test menuforms_test)
  set(VUQ_TEST_MAIN_${name} vuq_qt_test_main)
endforeach()
set(VUQ_TEST_LIBS_PromptLists_test vuq_freed_blocks)
set(VUQ_TEST_LIBS_InputForm_test vuq_freed_blocks)
# On a real display, with the sanitizers' settings for the toolkit there.
foreach(name traydesktop_test formsdisplay_test)
  set(VUQ_TEST_MAIN_${name} vuq_x11_test_main)
  set(VUQ_TEST_ENV_${name} ${VUQ_X11_SANITIZER_ENV})
endforeach()
set(VUQ_TEST_LIBS_traydesktop_test vuq_tray_lib)
set(VUQ_TEST_DEPENDS_traydesktop_test tray_icons)
set(VUQ_TEST_ENV_traydesktop_test ${VUQ_X11_SANITIZER_ENV})
set(VUQ_TEST_LIBS_traykeys_test vuq_tray_lib)
set(VUQ_TEST_MAIN_traykeys_test vuq_x11_test_main)
set(VUQ_TEST_DEPENDS_traykeys_test tray_icons)
set(VUQ_TEST_ENV_traykeys_test ${VUQ_TEST_ENV_traydesktop_test})
# The names of hot keys, without a display.
set(VUQ_TEST_LIBS_X11HotKeys_test vuq_platform_x11)
set(VUQ_TEST_LIBS_wiped_temporaries_test vuq_freed_blocks)
# The gateway emulator's program, started by its test.
set(VUQ_TEST_DEPENDS_GatewayEmulator_mt_test vuq-gateway)
# Discovery runs inside a network namespace of the test's own.
set(VUQ_TEST_LABEL_BroadcastThread_mt_test netns)
set(VUQ_TEST_DEPENDS_BroadcastThread_mt_test vuq-gateway platform_child)
set(VUQ_TEST_DEPENDS_ClientThread_mt_test vuq-gateway platform_child)
# The service and the tray (and the gateway emulator) as programs in one sandbox, in a network namespace and
# on a display of the test's own, with the same sanitizers' settings as the desktop tests.
foreach(name trayservice_endtoend_test gatewaycoldstart_endtoend_test readers_endtoend_test)
  set(VUQ_TEST_LABEL_${name} x11 netns)
  set(VUQ_TEST_LIBS_${name} vuq_suite_endtoend)
  set(VUQ_TEST_DEPENDS_${name} vuq vuqtray tray_icons)
  set(VUQ_TEST_ENV_${name} ${VUQ_X11_SANITIZER_ENV})
endforeach()
# The flood of the tray's port takes a processor of its own and keeps the tray busy: it runs alone, so that
# neither its bound nor the other tests' waits count its load against the programs.
set(VUQ_TEST_ALONE_trayservice_endtoend_test
    TrayServiceEndToEnd.AFloodOfTheTraysPortFromAnAccountWithManySocketsLeavesTheServiceReady)
list(APPEND VUQ_TEST_DEPENDS_gatewaycoldstart_endtoend_test vuq-gateway platform_child)
# The operator's prompts answered with key events and clicks on the display, a POS window asking through the
# invoke client.
set(VUQ_TEST_LABEL_promptflows_endtoend_test x11 netns)
set(VUQ_TEST_LIBS_promptflows_endtoend_test vuq_suite_endtoend vuq_x_input vuq_invoke Qt6::Gui)
set(VUQ_TEST_DEPENDS_promptflows_endtoend_test vuq vuqtray tray_icons vuq-gateway)
set(VUQ_TEST_ENV_promptflows_endtoend_test ${VUQ_TEST_ENV_gatewaycoldstart_endtoend_test})
list(APPEND VUQ_TEST_DEPENDS_readers_endtoend_test vuq-gateway vuq-d22sim vuq-wedgefeed)
# Card data in the programs' memory: the tray as a second account with an input form, the service, and their
# ends on a fatal signal.
set(VUQ_TEST_LABEL_memoryprivacy_endtoend_test x11 netns)
set(VUQ_TEST_LIBS_memoryprivacy_endtoend_test vuq_suite_endtoend vuq_x_input)
set(VUQ_TEST_DEPENDS_memoryprivacy_endtoend_test vuq vuqtray tray_icons vuq-gateway platform_child
    ${VUQ_INVOKE_LIBRARY})
set(VUQ_TEST_ENV_memoryprivacy_endtoend_test ${VUQ_TEST_ENV_gatewaycoldstart_endtoend_test})
# A whole transaction: also the invoke library, the windows of the test's own, and pictures of the screen.
set(VUQ_TEST_LABEL_transaction_endtoend_test x11 netns)
set(VUQ_TEST_LIBS_transaction_endtoend_test vuq_suite_endtoend vuq_x_input vuq_readers Qt6::Gui)
set(VUQ_TEST_DEPENDS_transaction_endtoend_test vuq vuqtray tray_icons vuq-gateway ${VUQ_INVOKE_LIBRARY})
set(VUQ_TEST_ENV_transaction_endtoend_test ${VUQ_TEST_ENV_gatewaycoldstart_endtoend_test})
# The HID tests run the hidraw backend over the fake tree and the scripted readers of tools/hidreader.
set(VUQ_TEST_LIBS_Hidraw_test vuq_hid_reader)
set(VUQ_TEST_LIBS_USBHIDBaseConduit_test vuq_hid_reader)
set(VUQ_TEST_LIBS_USBHIDFujitsuTeamMSRConduit_mt_test vuq_hid_reader)
set(VUQ_TEST_LIBS_FujitsuUSBHIDThread_mt_test vuq_hid_reader)
# The update link: the client's readers and the check of a received set, and the thread against the
# update-server emulator.
set(VUQ_TEST_LIBS_UpdateThread_test vuq_service_lib vuq_manifest_signer)
set(VUQ_TEST_LIBS_UpdateThread_mt_test vuq_service_lib vuq_manifest_signer vuq_update_server)
# The card readers' tests play the readers with the simulators of tools/readers.
foreach(name WedgeReader_mt_test CPort_mt_test PortListThread_test PortListThread_mt_test DriverThread_mt_test
             readers_endtoend_mt_test)
  set(VUQ_TEST_LIBS_${name} vuq_readers)
endforeach()
set(VUQ_TEST_LIBS_readerwipe_test vuq_freed_blocks vuq_readers)
set(VUQ_TEST_LABEL_readers_endtoend_mt_test integration)
# The kernel's device events of a network device made in a namespace of the test's own.
set(VUQ_TEST_LABEL_kerneluevents_test netns)
# The restarter's units, and the stand-in service its table runs against.
set(VUQ_TEST_LIBS_RestartManagerThread_mt_test vuq_restart_lib)
set(VUQ_TEST_LIBS_ConsoleBaseThread_mt_test vuq_restart_lib)
set(VUQ_TEST_DEPENDS_vuqrestart_test VuqRestart platform_child)
set(VUQ_TEST_LIBS_RestartManagerThread_test vuq_restart_lib)
# The update round trip: the service, its new build, VuqRestart, the gateway and update-server emulators and
# the emulated service manager as processes, in a network namespace of the test's own.
set(VUQ_TEST_LABEL_update_roundtrip_test integration netns)
set(VUQ_TEST_DEPENDS_update_roundtrip_test vuq vuq_nextbuild VuqRestart vuq-gateway vuq-update svcmanager)
# The main job's demonstration (tools/sandbox-run.sh --demo) on this build, in a network namespace of the
# test's own; it runs every program the script installs and starts.
set(VUQ_TEST_LABEL_demorun_test x11 netns)
set(VUQ_TEST_DEPENDS_demorun_test vuq vuqtray tray_icons svcmanager vuqmanifest vuqregistry vuq-gateway vuq-demopos
    ${VUQ_INVOKE_LIBRARY})
set(VUQ_TEST_ENV_demorun_test ${VUQ_X11_SANITIZER_ENV})
# Typing into a window against a display of the test's own, with the tray's pump.
set(VUQ_TEST_LIBS_TrayKeyboard_test vuq_tray_lib)
set(VUQ_TEST_MAIN_TrayKeyboard_test vuq_qt_test_main)
# The demo POS window's status logic.
set(VUQ_TEST_LIBS_DemoFollow_test vuq_demopos_follow)
set(VUQ_TEST_LIBS_USBHIDFujitsuTeamMSRConduit_test vuq_service_lib)
