// Trusting a test root certificate for the current user, and taking that
// trust back, for tests of code signatures.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>

// Adds the DER-encoded certificate to, or removes it from, the registry part
// of the current user's root store (deleting through the whole store does
// not reach it under Wine). The store writes its changes out when it is
// closed, so no context of it is kept. Returns whether the change was made.
inline bool test_root_change_trust(const void* der, size_t size, bool trust)
{
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, static_cast<const BYTE*>(der), DWORD(size));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    bool done = false;
    if (certificate && store && trust) {
        done = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (certificate && store) {
        PCCERT_CONTEXT stored =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
        done = stored && CertDeleteCertificateFromStore(stored);
    }
    if (store)
        CertCloseStore(store, 0);
    if (certificate)
        CertFreeCertificateContext(certificate);
    return done;
}
