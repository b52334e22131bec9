// The session document: one per tab, owner of the block it shares with its
// session thread.
#pragma once

#include <cstdint>

#include "session/session_exchange.h"
#include "framework/framework.h"

class COrvickDoc : public FwDocument {
public:
    COrvickDoc();
    ~COrvickDoc() override;

    BOOL OnNewDocument() override { return FwDocument::OnNewDocument(); }

    SessionExchange m_exchange;
    HANDLE m_sessionThread = nullptr;
    // Names this document for as long as the process runs (never reused):
    // what holds on to a document across a wait keeps this, not the pointer.
    const uint64_t m_serial;

    // Whether a session thread was started and has not ended yet.
    bool SessionThreadRunning() const;
    // Ends the running session thread (if any) and waits for its end.
    void EndSessionThread();
    // Writes the command line the next start interprets.
    void SetCommandLine(const char* command_line);

private:
    bool starting_ = false;
    friend void StartSessionThread(COrvickDoc* document);
};

// Starts (or restarts) the document's session thread on the command line in
// its exchange block.
void StartSessionThread(COrvickDoc* document);
// The document of the main frame's active tab, or null.
COrvickDoc* GetActiveSessionDocument();
// The document with that serial while it exists, else null.
COrvickDoc* FindSessionDocument(uint64_t serial);
// The session thread's procedure.
DWORD WINAPI session_thread_main(LPVOID exchange);
