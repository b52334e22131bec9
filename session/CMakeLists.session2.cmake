# The session engine's input and tools: key translation, mouse, sizing,
# session commands, clipboard, the prompt/label/jump runner, automation
# requests, window operations, help, jump list, printing and the size tip.
# Their decisions are portable and tested natively; the Win32 files act on them.
tolvane_library(tv_session2
  SOURCES
    keys.cpp
    mouse.cpp
    sizing.cpp
    commands.cpp
    clipboard_rtf.cpp
    minilang.cpp
    minilang_terminal.cpp
    help.cpp
    jumplist.cpp
    sizetip.cpp
  WIN32_SOURCES
    keys_translate_win32.cpp
    mouse_win32.cpp
    sizing_win32.cpp
    commands_win32.cpp
    clipboard_win32.cpp
    automation_win32.cpp
    window_ops_win32.cpp
    help_win32.cpp
    jumplist_win32.cpp
    printing_win32.cpp
    sizetip_win32.cpp
  DEPS tv_exchange tv_terminal2 tv_terminal tv_config tv_foundation
  WIN32_DEPS ole32 oleaut32 uuid winspool imm32 shell32 user32 gdi32
)
if(WIN32)
  # The window procedure of the session dispatches to these handlers, and
  # they use the session thread's state: the two libraries need each other.
  target_link_libraries(tv_session2 PUBLIC tv_session)
  target_link_libraries(tv_session PUBLIC tv_session2)
endif()
