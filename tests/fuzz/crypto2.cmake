if(TARGET tv_crypto2)
  tolvane_fuzz_target(crypto2_inflate
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_crypto2_inflate.cpp
    LIBS tv_crypto2)
endif()
