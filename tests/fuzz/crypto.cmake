# Cryptography: the CRC compensation attack detector, which scans what a
# peer sends before it is decrypted.
if(TARGET tv_crypto)
  tolvane_fuzz_target(fuzz_crc_attack
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_crc_attack.cpp
    LIBS tv_crypto)
endif()
