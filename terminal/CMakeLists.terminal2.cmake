# Terminal emulator, second half: line discipline, session log, bidirectional
# text, the paint driver and its timers, selection and paste, login prompts.
tolvane_library(tv_terminal2
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ldisc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logging.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paste.cpp
    ${CMAKE_CURRENT_LIST_DIR}/term_prompts.cpp
  DEPS
    tv_terminal
    tv_config
    tv_foundation
)
