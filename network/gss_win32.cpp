// GSS-API providers on Windows: the Kerberos library of an installation
// that the registry names, the system's SSPI package "Kerberos", and a
// library the settings name by its absolute path.
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <cctype>
#include <cstring>
#include <new>

#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "foundation/platform_helpers_win32.h"
#include "network/gss.h"

namespace {

// Gives GetProcAddress the lookup signature that gss_bind_library expects; bind_sspi uses it too.
void* find_symbol(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// ---- GSS-API libraries --------------------------------------------------------

bool add_gss_library(gss_library_list* list, HMODULE module, int32_t id, char* log_text)
{
    // Takes over both the module and log_text: on success the list's record owns them until
    // gss_free_libraries, on failure both are released here. The record sits just past the counted
    // ones until count is raised, so clearing it leaves the list as it was.
    gss_library& library = list->libraries[list->count];
    library.id = id;
    library.module = module;
    if (!gss_bind_library(&library, find_symbol)) {
        FreeLibrary(module);
        checked_free(log_text);
        library = gss_library{};
        return false;
    }
    library.log_text = log_text;
    list->count++;
    return true;
}

HMODULE load_kerberos_installation()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MIT\\Kerberos", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return nullptr;
    HMODULE module = nullptr;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and size. The size limit keeps the
    // additions below small, and values that are not plain strings are ignored.
    if (RegQueryValueExA(key, "InstallDir", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size < 0x10000) {
        // The allocation holds one byte more than the registry is told about, which leaves room
        // for the terminator written below even if the value fills the whole capacity.
        DWORD capacity = size + 20;
        char* path = checked_alloc_array<char>(capacity + 1);
        size = capacity;
        if (RegQueryValueExA(key, "InstallDir", nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            // A registry string may be stored without its terminator, so one is always added. A
            // 5-byte value gives a capacity of 25, an allocation of 26, and a zero at index 5.
            path[size < capacity ? size : capacity] = '\0';
            char* full = concat_strings(path, "\\bin\\gssapi32.dll", nullptr);
            module = LoadLibraryA(full);
            checked_free(full);
        }
        checked_free(path);
    }
    RegCloseKey(key);
    return module;
}

// A library from any other place would be looked for along the search
// path, where another program could have put one of that name.
bool is_absolute_path(const char* path)
{
    // "C:\lib.dll" and "C:/lib.dll" pass, but "C:lib.dll" does not, because it depends on the
    // drive's current directory. The tests run left to right, so a short string is never read past
    // its terminator. The cast matters as isalpha is undefined for negative char values.
    bool drive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                 (path[2] == '\\' || path[2] == '/');
    // Two leading slashes of either kind, as in "\\server\share". A single one is refused because
    // it is relative to the current drive.
    bool unc = (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
    return drive || unc;
}

// ---- SSPI -----------------------------------------------------------------------

struct sspi_entry_points {
    ACQUIRE_CREDENTIALS_HANDLE_FN_A acquire_credentials;
    INITIALIZE_SECURITY_CONTEXT_FN_A initialize_context;
    FREE_CONTEXT_BUFFER_FN free_context_buffer;
    FREE_CREDENTIALS_HANDLE_FN free_credentials;
    DELETE_SECURITY_CONTEXT_FN delete_context;
    QUERY_CONTEXT_ATTRIBUTES_FN_A query_attributes;
    MAKE_SIGNATURE_FN make_signature;
    QUERY_SECURITY_PACKAGE_INFO_FN_A query_package;  // optional
};

// Filled by bind_sspi and shared by all SSPI contexts of the process. The SSPI operations call
// through this table and not through the library record's entry member, which stays zero for this
// provider.
sspi_entry_points sspi;

// Some SSPI packages do not allocate output tokens themselves and answer an
// allocation request with "buffer too small" (or "incomplete message"). Once
// one has, every later
// output token of the process is a buffer of our own, as large as the
// package's largest token.
bool sspi_own_output_buffers = false;
// Serves both as the size to use when the package does not tell its own and as the largest size
// accepted from it.
const unsigned long sspi_default_max_token = 65536;

// What a gss_context handle points to for SSPI. status keeps the last result for sspi_status_text.
// context_pointer is null until the first step has run and then points at the context member of
// the same record, so the record must not be copied or moved.
struct sspi_context {
    SECURITY_STATUS status = 0;
    uint32_t minor = 0;
    CredHandle credentials{};
    CtxtHandle context{};
    CtxtHandle* context_pointer = nullptr;
    TimeStamp expiry{};
};

// Looks up the ANSI variants where a function has two, matching the char strings used here. A
// missing query_package does not fail the binding; sspi_max_token then falls back to the default
// size.
bool bind_sspi(HMODULE module)
{
    sspi.acquire_credentials =
        reinterpret_cast<ACQUIRE_CREDENTIALS_HANDLE_FN_A>(find_symbol(module, "AcquireCredentialsHandleA"));
    sspi.initialize_context =
        reinterpret_cast<INITIALIZE_SECURITY_CONTEXT_FN_A>(find_symbol(module, "InitializeSecurityContextA"));
    sspi.free_context_buffer = reinterpret_cast<FREE_CONTEXT_BUFFER_FN>(find_symbol(module, "FreeContextBuffer"));
    sspi.free_credentials = reinterpret_cast<FREE_CREDENTIALS_HANDLE_FN>(find_symbol(module, "FreeCredentialsHandle"));
    sspi.delete_context = reinterpret_cast<DELETE_SECURITY_CONTEXT_FN>(find_symbol(module, "DeleteSecurityContext"));
    sspi.query_attributes =
        reinterpret_cast<QUERY_CONTEXT_ATTRIBUTES_FN_A>(find_symbol(module, "QueryContextAttributesA"));
    sspi.make_signature = reinterpret_cast<MAKE_SIGNATURE_FN>(find_symbol(module, "MakeSignature"));
    sspi.query_package =
        reinterpret_cast<QUERY_SECURITY_PACKAGE_INFO_FN_A>(find_symbol(module, "QuerySecurityPackageInfoA"));
    return sspi.acquire_credentials && sspi.initialize_context && sspi.free_context_buffer && sspi.free_credentials &&
           sspi.delete_context && sspi.query_attributes && sspi.make_signature;
}

int32_t sspi_get_mechanism(gss_library*, gss_buffer* oid)
{
    oid->length = sizeof gss_kerberos_mechanism;
    oid->value = const_cast<unsigned char*>(gss_kerberos_mechanism);
    return GSS_RESULT_OK;
}

int32_t sspi_make_target_name(gss_library*, const char* host, gss_name* name)
{
    // A null host would end the concat_strings list early and give a bare "host/". For host
    // "example" the result is "host/example", the service name form that Kerberos under SSPI
    // takes. It is a plain allocated string, which sspi_free_target_name frees.
    if (!host)
        return GSS_RESULT_FAILURE;
    *name = concat_strings("host/", host, nullptr);
    return GSS_RESULT_OK;
}

int32_t sspi_free_target_name(gss_library*, gss_name* name)
{
    if (!name || !*name)
        return GSS_RESULT_FAILURE;
    checked_free(*name);
    *name = nullptr;
    return GSS_RESULT_OK;
}

int32_t sspi_acquire_credentials(gss_library*, gss_context* context)
{
    auto* c = new sspi_context;
    // A writable array, because the SSPI prototype takes a non-const string.
    char package[] = "Kerberos";
    // The null identity arguments select the credentials of the current logon. They are outbound
    // since this side is the client.
    c->status = sspi.acquire_credentials(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr, nullptr,
                                         &c->credentials, &c->expiry);
    if (c->status != SEC_E_OK) {
        // On failure the handle becomes null, which the later operations test for and answer with
        // GSS_RESULT_FAILURE. A record that exists therefore always holds acquired credentials.
        delete c;
        *context = nullptr;
        return GSS_RESULT_FAILURE;
    }
    *context = c;
    return GSS_RESULT_OK;
}

unsigned long sspi_max_token()
{
    char package[] = "Kerberos";
    PSecPkgInfoA info = nullptr;
    unsigned long size = sspi_default_max_token;
    if (sspi.query_package && sspi.query_package(package, &info) == SEC_E_OK && info) {
        // A reported 12000 is used as it is, while 0 or 70000 leaves the default of 65536.
        if (info->cbMaxToken > 0 && info->cbMaxToken <= sspi_default_max_token)
            size = info->cbMaxToken;
        // SSPI allocated the package information, so SSPI has to release it.
        sspi.free_context_buffer(info);
    }
    return size;
}

// Runs one step of the exchange. Normally the package allocates the output token; once
// sspi_own_output_buffers is set, the token is allocated here at the largest size and the package
// writes into it. cbBuffer goes in as the room available and comes back as the token's length.
SECURITY_STATUS sspi_initialize(sspi_context* c, char* target, unsigned long flags, SecBufferDesc* input,
                                SecBuffer* output_buffer)
{
    SecBufferDesc output{SECBUFFER_VERSION, 1, output_buffer};
    unsigned long returned = 0;
    if (sspi_own_output_buffers) {
        // The package must not be asked to allocate when it is given a buffer.
        flags &= ~static_cast<unsigned long>(ISC_REQ_ALLOCATE_MEMORY);
        output_buffer->cbBuffer = sspi_max_token();
        output_buffer->pvBuffer = checked_alloc(output_buffer->cbBuffer, 1);
    }
    // context_pointer is null on the first step, which starts a new context; later steps pass the
    // existing one. The context is written to c->context in both cases.
    SECURITY_STATUS status =
        sspi.initialize_context(&c->credentials, c->context_pointer, target, flags, 0, SECURITY_NATIVE_DREP, input, 0,
                                &c->context, &output, &returned, &c->expiry);
    // Only success and continue leave a token for the caller. On any other status our buffer is
    // freed and the descriptor emptied, so the caller gets length 0 and a null pointer.
    if (sspi_own_output_buffers && status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        checked_free(output_buffer->pvBuffer);
        *output_buffer = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
    }
    return status;
}

int32_t sspi_init_context(gss_library*, gss_context* context, gss_name target, int32_t delegate,
                          const gss_buffer* received, gss_buffer* to_send)
{
    auto* c = static_cast<sspi_context*>(*context);
    if (!c)
        return GSS_RESULT_FAILURE;
    // The received token is passed by pointer, without a copy, and is described even when it is
    // empty, as on the first step.
    SecBuffer input_buffer{static_cast<unsigned long>(received->length), SECBUFFER_TOKEN, received->value};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &input_buffer};
    SecBuffer output_buffer{0, SECBUFFER_TOKEN, nullptr};
    unsigned long flags = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONFIDENTIALITY | ISC_REQ_REPLAY_DETECT |
                          ISC_REQ_MUTUAL_AUTH | (delegate ? ISC_REQ_DELEGATE : 0);
    char* name = static_cast<char*>(target);
    c->status = sspi_initialize(c, name, flags, &input, &output_buffer);
    bool too_small = c->status == SEC_E_BUFFER_TOO_SMALL || c->status == SEC_E_INCOMPLETE_MESSAGE;
    // The retry is limited to the first step, where context_pointer is still null, and to calls
    // that produced no token. As the flag is set before the retry, it happens at most once per
    // process.
    if (too_small && !sspi_own_output_buffers && !c->context_pointer && output_buffer.cbBuffer == 0) {
        // The first step had no input to be short of, so the output had no
        // room: start again with a buffer of our own.
        if (c->context.dwLower || c->context.dwUpper)
            sspi.delete_context(&c->context);
        // The retry has to begin from an empty handle, as the old one may just have been deleted.
        c->context = CtxtHandle{};
        // Must come before the second call, because sspi_initialize reads it to decide who
        // allocates.
        sspi_own_output_buffers = true;
        output_buffer = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
        c->status = sspi_initialize(c, name, flags, &input, &output_buffer);
    }
    // Set only after the retry test, which takes a null pointer to mean the first step. From here
    // later steps continue this context and sspi_release_context deletes it.
    c->context_pointer = &c->context;
    // The token is handed over whatever the status; a length of 0 means there is nothing to send.
    // It goes back through sspi_free_output_token.
    to_send->length = output_buffer.cbBuffer;
    to_send->value = output_buffer.pvBuffer;
    if (c->status == SEC_E_OK)
        return GSS_RESULT_OK;
    if (c->status == SEC_I_CONTINUE_NEEDED)
        return GSS_RESULT_CONTINUE;
    return GSS_RESULT_FAILURE;
}

int32_t sspi_free_output_token(gss_library*, gss_buffer* token)
{
    if (!token)
        return GSS_RESULT_FAILURE;
    // The flag that made sspi_initialize allocate the token also picks the matching release:
    // checked_free for our own buffers, FreeContextBuffer for the package's.
    if (token->value && sspi_own_output_buffers)
        checked_free(token->value);
    else if (token->value)
        sspi.free_context_buffer(token->value);
    token->length = 0;
    token->value = nullptr;
    return GSS_RESULT_OK;
}

int32_t sspi_release_context(gss_library*, gss_context* context)
{
    auto* c = static_cast<sspi_context*>(*context);
    if (!c)
        return GSS_RESULT_FAILURE;
    // Needs no test, since a record survives sspi_acquire_credentials only with valid credentials.
    // The security context, in contrast, is there only after a step of sspi_init_context.
    sspi.free_credentials(&c->credentials);
    if (c->context_pointer)
        sspi.delete_context(c->context_pointer);
    delete c;
    *context = nullptr;
    return GSS_RESULT_OK;
}

// Signs data and returns the signature in a buffer that sspi_free_mic_token frees. Success is 0.
// An SSPI failure comes back as its own status, not as a GSS_RESULT value, so callers should
// compare with 0 and leave mic alone otherwise.
int32_t sspi_compute_mic(gss_library*, gss_context context, const gss_buffer* data, gss_buffer* mic)
{
    auto* c = static_cast<sspi_context*>(context);
    if (!c)
        return GSS_RESULT_FAILURE;
    SecPkgContext_Sizes sizes{};
    // The signature's greatest size is known only from the established context, so it is asked for
    // before allocating.
    c->status = sspi.query_attributes(&c->context, SECPKG_ATTR_SIZES, &sizes);
    if (c->status != SEC_E_OK)
        return static_cast<int32_t>(c->status);
    if (sizes.cbMaxSignature == 0)
        return GSS_RESULT_FAILURE;
    void* token = checked_alloc(sizes.cbMaxSignature, 1);
    // The data buffer is only read; the signature is written to the token buffer.
    SecBuffer buffers[2] = {{static_cast<unsigned long>(data->length), SECBUFFER_DATA, data->value},
                            {sizes.cbMaxSignature, SECBUFFER_TOKEN, token}};
    SecBufferDesc descriptor{SECBUFFER_VERSION, 2, buffers};
    c->status = sspi.make_signature(&c->context, 0, &descriptor, 0);
    if (c->status != SEC_E_OK) {
        checked_free(token);
        return static_cast<int32_t>(c->status);
    }
    // MakeSignature replaces the room offered with the size used: with a maximum of 64 and a
    // signature of 28 bytes, the length is 28.
    mic->length = buffers[1].cbBuffer;
    mic->value = token;
    return 0;
}

// Signatures always come from checked_alloc, whatever sspi_own_output_buffers says, so they need a
// release of their own and must not go through sspi_free_output_token.
int32_t sspi_free_mic_token(gss_library*, gss_buffer* mic)
{
    checked_free(mic->value);
    mic->value = nullptr;
    mic->length = 0;
    return GSS_RESULT_OK;
}

const char* sspi_status_message(SECURITY_STATUS status)
{
    // SECURITY_STATUS is signed and its error codes are negative; the cast lets them match the
    // unsigned constants. Codes without a case, the continue status among them, get the default
    // text.
    switch (static_cast<uint32_t>(status)) {
    case 0:
        return "SSPI status OK";
    case 0x80090300:
        return "One or more of the SecBufferDesc structures passed as an OUT parameter has a buffer that is too "
               "small.";
    case 0x80090301:
        return "The handle passed to the function is invalid.";
    case 0x80090303:
        return "The target was not recognized.";
    case 0x80090304:
        return "The Local Security Authority cannot be contacted.";
    case 0x80090308:
        return "The error is due to a malformed input token, such as a token corrupted in transit, a token of "
               "incorrect size, or a token passed into the wrong security package. Passing a token to the wrong "
               "package can happen if client and server did not negotiate the proper security package.";
    case 0x8009030C:
        return "The logon failed.";
    case 0x8009030E:
        return "No credentials are available in the security package.";
    case 0x80090311:
        return "No authority could be contacted for authentication.The domain name of the authenticating party "
               "could be wrong, the domain could be unreachable, or there might have been a trust relationship "
               "failure.";
    default:
        return "Internal SSPI error";
    }
}

int32_t sspi_status_text(gss_library*, gss_context context, gss_buffer* text)
{
    auto* c = static_cast<sspi_context*>(context);
    if (!c)
        return GSS_RESULT_FAILURE;
    // The messages are string literals, so the caller is given a copy it can free. The length
    // leaves out the terminator.
    char* message = copy_string(sspi_status_message(c->status));
    text->length = std::strlen(message);
    text->value = message;
    return GSS_RESULT_OK;
}

// Filled by position, so the entries must stay in the order of the members of gss_library_ops.
const gss_library_ops sspi_ops = {
    sspi_get_mechanism,   sspi_make_target_name, sspi_free_target_name, sspi_init_context,
    sspi_free_output_token, sspi_acquire_credentials, sspi_release_context, sspi_compute_mic,
    sspi_free_mic_token,  sspi_status_text,
};

void add_sspi(gss_library_list* list)
{
    HMODULE module = system_dll_load("secur32.dll");
    if (!module)
        return;
    if (!bind_sspi(module)) {
        FreeLibrary(module);
        return;
    }
    // The slot can be counted at once because everything that may fail has been done before.
    gss_library& library = list->libraries[list->count++];
    library.id = GSS_LIBRARY_SSPI;
    library.log_text = copy_string("Using SSPI from SECUR32.DLL");
    library.ops = sspi_ops;
    library.module = module;
}

}  // namespace

gss_library_list* gss_load_libraries(const session_config* config)
{
    // The list starts zeroed. At most one record is added for each of the three sources, which is
    // what GSS_MAX_LIBRARIES has room for. With no provider the result is an empty list, not null.
    auto* list = new gss_library_list{};
    if (HMODULE module = load_kerberos_installation())
        add_gss_library(list, module, GSS_LIBRARY_GSSAPI32, copy_string("Using GSSAPI from GSSAPI32.DLL"));
    add_sspi(list);
    const char* path = file_path_text(config->GSSCustom);
    if (path[0] && is_absolute_path(path)) {
        if (HMODULE module = LoadLibraryA(path))
            add_gss_library(list, module, GSS_LIBRARY_CUSTOM,
                            format_string("Using GSSAPI from user-specified library '%s'", path));
    }
    return list;
}

void gss_free_libraries(gss_library_list* list)
{
    if (!list)
        return;
    for (int32_t i = 0; i < list->count; i++) {
        // Releases the reference taken at loading. The modules' functions must not be called
        // through the records after this, so contexts, names and tokens have to be released first.
        FreeLibrary(static_cast<HMODULE>(list->libraries[i].module));
        checked_free(list->libraries[i].log_text);
    }
    delete list;
}
