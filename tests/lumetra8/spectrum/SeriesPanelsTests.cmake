# Periodic saving, live output and the converters below their widgets; the widgets offscreen.
lumetra_add_test(NAME test_spectrum_periodic LABEL spectrum SOURCES PeriodicSaverTest.cpp
                 LIBS lumetra_series ENV ${spectrum_env})
lumetra_add_test(NAME test_spectrum_liveoutput LABEL spectrum SOURCES LiveOutputTest.cpp
                 LIBS lumetra_series lumetra_excel_probe ENV ${spectrum_env})
lumetra_add_test(NAME test_spectrum_nor7convert LABEL spectrum SOURCES Nor7ConversionTest.cpp
                 LIBS lumetra_series ENV ${spectrum_env})
lumetra_add_test(NAME test_spectrum_batchconvert LABEL spectrum SOURCES BatchConvertTest.cpp
                 LIBS lumetra_series lumetra_excel_probe ENV ${spectrum_env})
