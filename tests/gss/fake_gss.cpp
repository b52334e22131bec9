// A stand-in GSS-API library for the tests: the eight entry points the
// client binds, with a made-up mechanism that the test peer speaks. The
// first context call sends "fake-init", the peer answers "fake-reply", and
// the second call completes; the integrity check is a 64-bit FNV-1a hash of a
// fixed key and the message (a stand-in, not a protection). Built as a shared library (a DLL on Windows) that
// the client loads as the custom library.
#include <cstdint>
#include <cstdlib>
#include <cstring>


#if defined(_WIN32)
#define FAKE_GSS_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_GSS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct buffer {
    size_t length;
    void* value;
};

const char mic_key[] = "tolvane fake gss mic key";

void give(buffer* out, const void* bytes, size_t length)
{
    out->length = length;
    out->value = length ? std::malloc(length) : nullptr;
    if (length)
        std::memcpy(out->value, bytes, length);
}

bool equals(const buffer* in, const char* text)
{
    return in && in->length == std::strlen(text) && std::memcmp(in->value, text, in->length) == 0;
}

struct context {
    int round;
};

}  // namespace

FAKE_GSS_EXPORT uint32_t gss_import_name(uint32_t* minor, buffer* name, void*, void** out)
{
    *minor = 0;
    char* copy = static_cast<char*>(std::malloc(name->length + 1));
    std::memcpy(copy, name->value, name->length);
    copy[name->length] = '\0';
    *out = copy;
    return std::strncmp(copy, "host@", 5) == 0 ? 0 : 0x10000;
}

FAKE_GSS_EXPORT uint32_t gss_release_name(uint32_t* minor, void** name)
{
    *minor = 0;
    std::free(*name);
    *name = nullptr;
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_init_sec_context(uint32_t* minor, void*, void** handle, void*, void*, uint32_t,
                                              uint32_t, void*, buffer* input, void**, buffer* output, uint32_t*,
                                              uint32_t*)
{
    *minor = 0;
    output->length = 0;
    output->value = nullptr;
    auto* c = static_cast<context*>(*handle);
    if (!c) {
        c = new context{0};
        *handle = c;
    }
    if (c->round == 0) {
        c->round = 1;
        give(output, "fake-init", 9);
        return 1;
    }
    if (!equals(input, "fake-reply")) {
        *minor = 7;
        return 0x90000;
    }
    c->round = 2;
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_delete_sec_context(uint32_t* minor, void** handle, buffer*)
{
    *minor = 0;
    delete static_cast<context*>(*handle);
    *handle = nullptr;
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_get_mic(uint32_t* minor, void* handle, uint32_t, buffer* message, buffer* token)
{
    *minor = 0;
    auto* c = static_cast<context*>(handle);
    if (!c || c->round != 2)
        return 0x80000;
    uint64_t hash = 0xcbf29ce484222325u;
    auto mix = [&](const void* bytes, size_t length) {
        for (size_t i = 0; i < length; i++)
            hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 0x100000001b3u;
    };
    mix(mic_key, sizeof mic_key - 1);
    mix(message->value, message->length);
    unsigned char digest[8];
    for (int i = 0; i < 8; i++)
        digest[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
    give(token, digest, sizeof digest);
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_release_buffer(uint32_t* minor, buffer* token)
{
    *minor = 0;
    std::free(token->value);
    token->value = nullptr;
    token->length = 0;
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_display_status(uint32_t* minor, uint32_t status, int kind, void*, uint32_t*,
                                            buffer* text)
{
    *minor = 0;
    const char* message = kind == 1 ? "fake major" : "fake minor";
    (void)status;
    give(text, message, std::strlen(message));
    return 0;
}

FAKE_GSS_EXPORT uint32_t gss_release_cred(uint32_t* minor, void**)
{
    *minor = 0;
    return 0;
}
