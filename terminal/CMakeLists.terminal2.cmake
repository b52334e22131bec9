# Terminal emulator, second half: line discipline, session log, bidirectional
# text, printer pass-through.
tolvane_library(tv_terminal2
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ldisc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logging.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bidi.cpp
  DEPS
    tv_terminal
    tv_foundation
)
