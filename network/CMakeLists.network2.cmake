# Network, second half: I/O handles with their threads, the local proxy
# command, and the serial, Telnet and rlogin back ends.
tolvane_library(tv_network2
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/telnet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telnet_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rlogin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxy_command.cpp
  NATIVE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/proxy_command_native.cpp
  WIN32_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/io_handle_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/proxy_command_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_win32.cpp
  DEPS tv_network tv_terminal2 tv_foundation
)
