tolvane_fuzz_target(terminal_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_terminal.cpp
  LIBS tv_terminal)
