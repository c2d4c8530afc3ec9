# The scripted session host: a Qt-free stand-in for the window that the tests, the fuzz
# targets and the benchmarks share. It needs neither GTest nor the test tree, so it builds in
# every preset, the fuzz one included.
add_library(ferrow_testdoubles STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_host.cpp)
target_link_libraries(ferrow_testdoubles PUBLIC ferrow_core)
