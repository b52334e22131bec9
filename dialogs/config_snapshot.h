// The configuration as it was before the reconfiguration dialog of a running
// session, put back when the dialog is cancelled. The copy holds the
// session's passwords, so it lives on the heap and is wiped when done.
#pragma once

#include <memory>

#include "foundation/config/config.h"

class config_snapshot {
public:
    explicit config_snapshot(const session_config& config);
    ~config_snapshot();
    config_snapshot(const config_snapshot&) = delete;
    config_snapshot& operator=(const config_snapshot&) = delete;

    // Copies the saved configuration back, byte for byte.
    void restore(session_config* config) const;
    // Wipes the copy (also done when the snapshot goes).
    void discard();
    const session_config& saved() const { return *saved_; }

private:
    std::unique_ptr<session_config> saved_;
};
