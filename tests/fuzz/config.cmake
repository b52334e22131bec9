if(TARGET tv_config)
  tolvane_fuzz_target(config_read
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_config_read.cpp
    LIBS tv_config)
endif()
