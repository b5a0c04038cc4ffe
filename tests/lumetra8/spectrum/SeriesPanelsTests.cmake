# Periodic saving, live output and the converters below their widgets; the widgets offscreen.
lumetra_add_test(NAME test_spectrum_periodic LABEL spectrum SOURCES PeriodicSaverTest.cpp
                 LIBS lumetra_series ENV ${spectrum_env})
