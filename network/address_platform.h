// What the portable address code needs of the platform's address list (the
// getaddrinfo result): walking, printing, kind and raw bytes of an entry.
// Implemented by address_win32.cpp and, for the portable tests, by
// address_native.cpp.
#pragma once

#include <cstdint>

#include "network/net.h"

net_address* net_address_new_empty();

void net_platform_free_list(void* list);
void* net_platform_list_next(void* entry);
// False when the entry cannot be printed.
bool net_platform_list_text(void* entry, char* buffer, int32_t size);
int32_t net_platform_list_kind(void* entry);
void net_platform_list_raw(void* entry, unsigned char* buffer);
