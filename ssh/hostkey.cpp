// The server's host key: its signature over the exchange hash, and the
// user's acceptance of the key in the first exchange.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/alerts.h"
#include "foundation/misc.h"
#include "ssh/connection.h"
#include "ssh/kex.h"
#include "ssh/kex_methods.h"

namespace {

struct host_key_holder {
    const pubkey_ops* ops;
    void* key;
    ~host_key_holder()
    {
        if (key)
            ops->destroy(key);
    }
};

// A heap text of the key operations, taken over and freed.
std::string take_text(char* text)
{
    std::string copy = text ? text : "";
    checked_free(text);
    return copy;
}

}  // namespace

phase kex_verify_host_key(ssh_connection* ssh, kex_phase_state& st)
{
    const pubkey_ops* alg = ssh->hostkey;
    host_key_holder key{alg, alg->from_public_blob(st.host_key_blob.data(), st.host_key_blob.size())};
    if (!key.key || !alg->check_signature(key.key, st.signature.data(), st.signature.size(), st.exchange_hash,
                                          st.hash->hlen))
        ssh_fatal("Server's host key did not match the signature supplied");

    if (st.session_id_set) {
        // The key was accepted once for this connection; a server that shows
        // another one now is not the server the user accepted.
        if (st.host_key_blob != st.accepted_host_key)
            ssh_fatal("Server's host key changed in a repeated key exchange");
        co_return 0;
    }

    std::string cache_text = take_text(alg->cache_string(key.key));
    std::string fingerprint = take_text(alg->fingerprint(key.key));
    ssh_freeze_socket(ssh, 1);
    st.dialog_answer = confirm_host_key(ssh->frontend, ssh->saved_host.c_str(), ssh->saved_port, alg->cache_type,
                                        cache_text.c_str(), fingerprint.c_str(), ssh_dialog_answered, ssh);
    co_await kex_wait_answer(ssh, st, "Unexpected data from server while waiting for user host key response");
    ssh_freeze_socket(ssh, 0);
    if (st.dialog_answer == 0) {
        ssh_send_disconnect(ssh, "User aborted at host key verification", nullptr, 0, 1);
        ssh_stop_phase();
    }
    ssh_event_log(ssh, "Host key fingerprint is:");
    ssh_event_log(ssh, fingerprint);
    st.accepted_host_key = st.host_key_blob;

    std::memcpy(ssh->v2_session_id, st.exchange_hash, st.hash->hlen);
    ssh->v2_session_id_len = static_cast<int32_t>(st.hash->hlen);
    st.session_id_set = 1;
    co_return 0;
}
