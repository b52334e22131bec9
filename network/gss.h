// GSS-API providers for "gssapi-with-mic" user authentication: the
// Kerberos library found through its installation's registry entry, the
// system's security support provider, and a library the settings name.
// Each loaded provider is one record with the same table of operations, so
// the SSH engine picks one by the configured preference and runs the token
// exchange without knowing which it is. All of them use Kerberos V5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/wire.h"

struct session_config;

enum : int32_t {
    GSS_RESULT_OK = 0,
    GSS_RESULT_CONTINUE = 1,
    GSS_RESULT_FAILURE = 4,
};

enum : int32_t {
    GSS_LIBRARY_GSSAPI32 = 0,
    GSS_LIBRARY_SSPI = 1,
    GSS_LIBRARY_CUSTOM = 2,
};

struct gss_buffer {
    size_t length;
    void* value;
};

// Kerberos V5, 1.2.840.113554.1.2.2, in DER form without tag and length.
extern const unsigned char gss_kerberos_mechanism[9];

struct gss_library;
using gss_context = void*;
using gss_name = void*;

struct gss_library_ops {
    int32_t (*get_mechanism)(gss_library* library, gss_buffer* oid);
    int32_t (*make_target_name)(gss_library* library, const char* host, gss_name* name);
    int32_t (*free_target_name)(gss_library* library, gss_name* name);
    int32_t (*init_context)(gss_library* library, gss_context* context, gss_name target, int32_t delegate,
                            const gss_buffer* received, gss_buffer* to_send);
    int32_t (*free_output_token)(gss_library* library, gss_buffer* token);
    int32_t (*acquire_credentials)(gss_library* library, gss_context* context);
    int32_t (*release_context)(gss_library* library, gss_context* context);
    int32_t (*compute_mic)(gss_library* library, gss_context context, const gss_buffer* data, gss_buffer* mic);
    int32_t (*free_mic_token)(gss_library* library, gss_buffer* mic);
    int32_t (*status_text)(gss_library* library, gss_context context, gss_buffer* text);
};

// The entry points of a GSS-API library, with the C interface's types
// (32-bit status words, buffers of a size and a pointer).
#if defined(_WIN32) && defined(__i386__)
#define TV_GSS_CALL __stdcall
#else
#define TV_GSS_CALL
#endif
struct gss_oid_desc {
    uint32_t length;
    void* elements;
};
struct gss_channel_bindings_desc;
struct gss_dll_entry_points {
    uint32_t(TV_GSS_CALL* delete_sec_context)(uint32_t* minor, void** context, gss_buffer* token);
    uint32_t(TV_GSS_CALL* display_status)(uint32_t* minor, uint32_t status, int status_type, gss_oid_desc* mech,
                                          uint32_t* message_context, gss_buffer* text);
    uint32_t(TV_GSS_CALL* get_mic)(uint32_t* minor, void* context, uint32_t qop, gss_buffer* message,
                                   gss_buffer* token);
    uint32_t(TV_GSS_CALL* import_name)(uint32_t* minor, gss_buffer* name, gss_oid_desc* name_type, void** out);
    uint32_t(TV_GSS_CALL* init_sec_context)(uint32_t* minor, void* credentials, void** context, void* target,
                                            gss_oid_desc* mech, uint32_t flags, uint32_t time,
                                            gss_channel_bindings_desc* bindings, gss_buffer* input,
                                            gss_oid_desc** actual_mech, gss_buffer* output, uint32_t* ret_flags,
                                            uint32_t* time_rec);
    uint32_t(TV_GSS_CALL* release_buffer)(uint32_t* minor, gss_buffer* buffer);
    uint32_t(TV_GSS_CALL* release_cred)(uint32_t* minor, void** credentials);
    uint32_t(TV_GSS_CALL* release_name)(uint32_t* minor, void** name);
};

struct gss_library {
    int32_t id;
    char* log_text;  // owned; null when the provider has none
    gss_library_ops ops;
    gss_dll_entry_points entry;  // GSS-API libraries only
    void* module;
};

constexpr int32_t GSS_MAX_LIBRARIES = 3;

struct gss_library_list {
    gss_library libraries[GSS_MAX_LIBRARIES];
    int32_t count;
};

// Loads every provider that is there, in the order Kerberos library,
// security support provider, custom library; one that does not load is
// left out. The custom library is loaded only from an absolute path.
gss_library_list* gss_load_libraries(const session_config* config);
void gss_free_libraries(gss_library_list* list);

// Binds the eight entry points of a GSS-API library through the
// platform's symbol lookup and fills the record's operations; false when
// one is missing.
bool gss_bind_library(gss_library* library, void* (*lookup)(void* module, const char* name));

// True when a server's GSSAPI response string names exactly the mechanism
// (byte 6, the length, the identifier).
bool gss_response_names_mechanism(wire_bytes response, const gss_buffer& mechanism);
