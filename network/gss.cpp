// The operations of a GSS-API library provider (the Kerberos library and a
// custom one): thin calls of the library's entry points that keep the last
// status words in the context for status_text.
#include "network/gss.h"

#include <cstring>
#include <new>

#include "foundation/misc.h"

const unsigned char gss_kerberos_mechanism[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};

namespace {

// 1.3.6.1.5.6.2: a host-based service name.
unsigned char host_service_name_oid[6] = {0x2B, 0x06, 0x01, 0x05, 0x06, 0x02};

constexpr uint32_t GSS_S_COMPLETE = 0;
constexpr uint32_t GSS_S_CONTINUE_NEEDED = 1;
constexpr uint32_t GSS_C_DELEG_FLAG = 1;
constexpr uint32_t GSS_C_MUTUAL_FLAG = 2;
constexpr uint32_t GSS_C_INTEG_FLAG = 32;
constexpr int GSS_C_GSS_CODE = 1;
constexpr int GSS_C_MECH_CODE = 2;

// What a gss_context handle points to for a GSS-API library. dll_acquire_credentials allocates it
// and dll_release_context deletes it. The inner context is the library's own handle: null until
// dll_init_context has the library create one, then passed back on each later step.
struct gss_dll_context {
    uint32_t major = 0;
    uint32_t minor = 0;
    void* context = nullptr;
};

gss_oid_desc kerberos_oid()
{
    // The cast is needed because the C interface declares elements without const. The descriptor
    // only points at the static table, so nothing is to be freed.
    return {sizeof gss_kerberos_mechanism, const_cast<unsigned char*>(gss_kerberos_mechanism)};
}

int32_t dll_get_mechanism(gss_library*, gss_buffer* oid)
{
    oid->length = sizeof gss_kerberos_mechanism;
    oid->value = const_cast<unsigned char*>(gss_kerberos_mechanism);
    return GSS_RESULT_OK;
}

int32_t dll_make_target_name(gss_library* library, const char* host, gss_name* name)
{
    // A null host is refused here because concat_strings takes a null pointer as the end of its
    // list.
    if (!host)
        return GSS_RESULT_FAILURE;
    // For host "example" the text is "host@example", 12 bytes. The length leaves out the
    // terminator, since GSS-API names are counted strings. The library makes its own name object
    // from it, so the text can be freed straight after the call; the name itself goes back through
    // dll_free_target_name.
    char* service = concat_strings("host@", host, nullptr);
    gss_buffer text{std::strlen(service), service};
    gss_oid_desc type{sizeof host_service_name_oid, host_service_name_oid};
    uint32_t minor = 0;
    uint32_t major = library->entry.import_name(&minor, &text, &type, name);
    checked_free(service);
    return major == GSS_S_COMPLETE ? GSS_RESULT_OK : GSS_RESULT_FAILURE;
}

int32_t dll_free_target_name(gss_library* library, gss_name* name)
{
    uint32_t minor = 0;
    return library->entry.release_name(&minor, name) == GSS_S_COMPLETE ? GSS_RESULT_OK : GSS_RESULT_FAILURE;
}

// Makes no library call: the record starts without a security context, and dll_init_context passes
// null credentials, which asks the library for its default ones.
int32_t dll_acquire_credentials(gss_library*, gss_context* context)
{
    *context = new gss_dll_context;
    return GSS_RESULT_OK;
}

int32_t dll_init_context(gss_library* library, gss_context* context, gss_name target, int32_t delegate,
                         const gss_buffer* received, gss_buffer* to_send)
{
    auto* c = static_cast<gss_dll_context*>(*context);
    if (!c)
        return GSS_RESULT_FAILURE;
    gss_oid_desc mech = kerberos_oid();
    // Mutual authentication and integrity are requested on every step, giving 2 | 32 = 34; with
    // delegation the value is 35. Integrity is what get_mic needs later.
    uint32_t flags = GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG | (delegate ? GSS_C_DELEG_FLAG : 0);
    // The library's parameter is not const, so it gets a copy of the descriptor; the token bytes
    // are still the caller's.
    gss_buffer input = *received;
    uint32_t returned_flags = 0;
    c->major = library->entry.init_sec_context(&c->minor, nullptr, &c->context, target, &mech, flags, 0, nullptr,
                                               &input, nullptr, to_send, &returned_flags, nullptr);
    if (c->major == GSS_S_COMPLETE)
        return GSS_RESULT_OK;
    // Continue means the caller must send to_send to the server and call again with the reply as
    // received. The same record has to be used, as it holds the half-built context.
    if (c->major == GSS_S_CONTINUE_NEEDED)
        return GSS_RESULT_CONTINUE;
    return GSS_RESULT_FAILURE;
}

// Returns memory the library allocated, so it fills both the free_output_token and the
// free_mic_token slot of dll_ops.
int32_t dll_free_buffer(gss_library* library, gss_buffer* token)
{
    uint32_t minor = 0;
    return library->entry.release_buffer(&minor, token) == GSS_S_COMPLETE ? GSS_RESULT_OK : GSS_RESULT_FAILURE;
}

int32_t dll_release_context(gss_library* library, gss_context* context)
{
    auto* c = static_cast<gss_dll_context*>(*context);
    if (!c)
        return GSS_RESULT_FAILURE;
    uint32_t major = GSS_S_COMPLETE;
    // A record that never got as far as a context has nothing to delete in the library and still
    // releases with success.
    if (c->context) {
        uint32_t minor = 0;
        major = library->entry.delete_sec_context(&minor, &c->context, nullptr);
    }
    // The record goes even when the library fails to delete its context; the result only reports
    // that failure, and the handle must not be used again.
    delete c;
    return major == GSS_S_COMPLETE ? GSS_RESULT_OK : GSS_RESULT_FAILURE;
}

int32_t dll_compute_mic(gss_library* library, gss_context context, const gss_buffer* data, gss_buffer* mic)
{
    auto* c = static_cast<gss_dll_context*>(context);
    if (!c)
        return GSS_RESULT_FAILURE;
    gss_buffer message = *data;
    // Hands back the library's major status itself, not a GSS_RESULT value. The two agree on
    // success, where both are 0; callers should treat everything else as failure.
    return static_cast<int32_t>(library->entry.get_mic(&c->minor, c->context, 0, &message, mic));
}

// Builds "<major text> <minor text>" from the status words kept in the context. Only the first
// message for each word is fetched, although display_status can offer more through
// message_context.
int32_t dll_status_text(gss_library* library, gss_context context, gss_buffer* text)
{
    auto* c = static_cast<gss_dll_context*>(context);
    if (!c)
        return GSS_RESULT_FAILURE;
    gss_oid_desc mech = kerberos_oid();
    uint32_t minor = 0;
    uint32_t message_context = 0;
    gss_buffer major_text{0, nullptr};
    gss_buffer minor_text{0, nullptr};
    if (library->entry.display_status(&minor, c->major, GSS_C_GSS_CODE, &mech, &message_context, &major_text) !=
        GSS_S_COMPLETE)
        return GSS_RESULT_FAILURE;
    // display_status reads this as the position to resume from, so it must be 0 again before
    // asking about another status word.
    message_context = 0;
    if (library->entry.display_status(&minor, c->minor, GSS_C_MECH_CODE, &mech, &message_context, &minor_text) !=
        GSS_S_COMPLETE) {
        library->entry.release_buffer(&minor, &major_text);
        return GSS_RESULT_FAILURE;
    }
    // With texts of 5 and 3 bytes the length is 9: the space lands at index 5, the minor text at 6
    // to 8, and the terminator at 9 in a 10-byte allocation. The terminator is not counted in
    // text->length.
    size_t length = major_text.length + 1 + minor_text.length;
    char* joined = checked_alloc_array<char>(length + 1);
    if (major_text.length)
        std::memcpy(joined, major_text.value, major_text.length);
    joined[major_text.length] = ' ';
    if (minor_text.length)
        std::memcpy(joined + major_text.length + 1, minor_text.value, minor_text.length);
    joined[length] = '\0';
    text->length = length;
    text->value = joined;
    library->entry.release_buffer(&minor, &major_text);
    library->entry.release_buffer(&minor, &minor_text);
    return GSS_RESULT_OK;
}

// Filled by position, so the entries must stay in the order of the members of gss_library_ops.
const gss_library_ops dll_ops = {
    dll_get_mechanism, dll_make_target_name, dll_free_target_name, dll_init_context, dll_free_buffer,
    dll_acquire_credentials, dll_release_context, dll_compute_mic, dll_free_buffer, dll_status_text,
};

// Fn is deduced from the slot, so each entry point gets its declared type and calling convention
// without being spelled out again.
template <class Fn>
bool bind(Fn*& slot, void* (*lookup)(void*, const char*), void* module, const char* name)
{
    slot = reinterpret_cast<Fn*>(lookup(module, name));
    return slot != nullptr;
}

}  // namespace

bool gss_bind_library(gss_library* library, void* (*lookup)(void* module, const char* name))
{
    gss_dll_entry_points& e = library->entry;
    void* m = library->module;
    // In the lines that follow, bind stands to the left of && so that it runs even after an
    // earlier miss. Every slot is therefore written, with null for a missing symbol.
    bool all = bind(e.delete_sec_context, lookup, m, "gss_delete_sec_context");
    all = bind(e.display_status, lookup, m, "gss_display_status") && all;
    all = bind(e.get_mic, lookup, m, "gss_get_mic") && all;
    all = bind(e.import_name, lookup, m, "gss_import_name") && all;
    all = bind(e.init_sec_context, lookup, m, "gss_init_sec_context") && all;
    all = bind(e.release_buffer, lookup, m, "gss_release_buffer") && all;
    all = bind(e.release_cred, lookup, m, "gss_release_cred") && all;
    all = bind(e.release_name, lookup, m, "gss_release_name") && all;
    // Set even when a symbol is missing, so a caller that gets false must discard the record
    // rather than use its operations.
    library->ops = dll_ops;
    return all;
}

bool gss_response_names_mechanism(wire_bytes response, const gss_buffer& mechanism)
{
    wire_reader r(response);
    // For the Kerberos mechanism the accepted string is 11 bytes: 6, the length 9, then the nine
    // identifier bytes. Trailing bytes or a different length make it a mismatch.
    if (r.get_u8() != 6)
        return false;
    wire_bytes oid = r.get_string8();
    if (!r.expect_end() || oid.size() != mechanism.length)
        return false;
    // The empty case is settled first so that memcmp is not handed a pointer from an empty range.
    return oid.empty() || std::memcmp(oid.data(), mechanism.value, oid.size()) == 0;
}
