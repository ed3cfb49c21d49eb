# The tests of the tray's prompt forms.
set(VUQ_TEST_LIBS_promptlists_test vuq_tray_forms vuq_freed_blocks)
vuq_add_test_dir(forms integration)
