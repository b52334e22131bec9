/*
 * Asks WinVerifyTrust for its verdict on a file's signature and turns the answer into an
 * update_signature, with either the signer's name and thumbprint or a problem text for the user. A
 * passing verdict is not enough: the signer's chain is taken from the state that the verify call
 * keeps and is held to a second policy check. That state lasts only until the closing call, so
 * what is needed is copied out as strings in between. Whether the signer is the expected one is
 * left to the caller.
 */
#include <windows.h>
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

#include "app/update_check_win32.h"

namespace {

// Errors of the signer's chain that no valid signature may have. Time
// validity is left to the system's verdict, which accepts an expired signer
// when the signature carries a time stamp.
constexpr DWORD chain_faults = CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_REVOKED |
                               CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC |
                               CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_EXPLICIT_DISTRUST;

// The system's verdict may stop at the signature and the file's digest; the
// chain is held to the same rules here, so that a signer whose root the
// user does not trust never passes.
bool chain_trusted(PCCERT_CHAIN_CONTEXT chain)
{
    // A missing chain counts as untrusted. Error bits outside chain_faults, such as expiry, do not
    // fail here and are left to the policy call.
    if (chain == nullptr || (chain->TrustStatus.dwErrorStatus & chain_faults) != 0)
        return false;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value says only that the policy could be evaluated; its outcome is in
    // status.dwError, so both are tested.
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy, &status) &&
           status.dwError == 0;
}

// Leaves a field empty when it cannot be read. An empty thumbprint makes inspect report the
// signature as not valid; an empty name alone does not.
void read_signer(PCCERT_CONTEXT certificate, update_signature* found)
{
    wchar_t name[256];
    // The returned length counts the terminating null, so 1 means an empty name.
    if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256) > 1)
        found->signer_name = update_utf8_text(name);
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) || size != sizeof hash)
        return;
    static const char digits[] = "0123456789abcdef";
    // High half first: the byte 0xA3 becomes "a3", and 20 bytes give 40 digits.
    for (BYTE b : hash) {
        found->thumbprint += digits[b >> 4];
        found->thumbprint += digits[b & 15];
    }
}

const char untrusted_root[] = "it is signed under a root certificate that this computer does not trust";

update_signature inspect(HANDLE state)
{
    update_signature found;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    // Index 0 with FALSE picks the primary signer, not a countersigner, and certificate 0 of its
    // chain is the signer's own. These pointers belong to the provider's state and are not freed
    // here.
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (certificate == nullptr || certificate->pCert == nullptr) {
        found.problem = "its signer could not be read";
        return found;
    }
    read_signer(certificate->pCert, &found);
    found.valid = chain_trusted(signer->pChainContext) && !found.thumbprint.empty();
    if (!found.valid)
        found.problem = untrusted_root;
    return found;
}

// The system's verdict on a file, as the user is told it.
std::string verdict_problem(LONG verdict)
{
    switch (static_cast<HRESULT>(verdict)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return "it carries no signature";
    case TRUST_E_BAD_DIGEST:
    case static_cast<HRESULT>(CRYPT_E_HASH_VALUE):
        return "its signature does not match its contents, which were changed after it was signed";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
    case TRUST_E_EXPLICIT_DISTRUST:
        return untrusted_root;
    case CERT_E_EXPIRED:
        return "its signer's certificate has expired";
    case CERT_E_REVOKED:
        return "its signer's certificate has been revoked";
    default: {
        char text[96];
        snprintf(text, sizeof text, "its signature could not be verified (error 0x%08lX)",
                 static_cast<unsigned long>(verdict));
        return text;
    }
    }
}

}  // namespace

update_signature update_verify_signature(const std::wstring& path)
{
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    HWND no_window = static_cast<HWND>(INVALID_HANDLE_VALUE);
    LONG verdict = WinVerifyTrust(no_window, &action, &data);
    update_signature found;
    if (verdict == ERROR_SUCCESS)
        found = inspect(data.hWVTStateData);
    else
        found.problem = verdict_problem(verdict);
    // Needed after a failed verdict too, since the verify action keeps its state open. It must
    // follow inspect, whose pointers lead into that state.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_window, &action, &data);
    return found;
}
