# The simulated spectrometer and the device manager.
lumetra_add_device_test(test_devices_simdevice SimDeviceTest.cpp)
