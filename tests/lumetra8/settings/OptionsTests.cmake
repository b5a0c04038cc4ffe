# The global options by their settings keys.
lumetra_add_test(NAME test_settings_options LABEL settings SOURCES OptionsTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core ENV ${SETTINGS_TEST_ENV})
# The start banner and the log's first switch-on are once per process: the test runs its loads in a
# process of their own, started anew for each run of the test.
lumetra_add_test(NAME test_settings_options_banner LABEL settings SOURCES OptionsBannerTest.cpp
                 LIBS lumetra_settings_core quorix_api quorix_core ENV ${SETTINGS_TEST_ENV})
