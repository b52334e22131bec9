// The draw queue to the view: every text output of the session's drawing is
// copied into a free TextRunSlot of the exchange block, and the view replays
// the filled slots. A slot's `used` word hands it over (set last by this
// side, cleared by the view after drawing), so the queue needs no lock.
#pragma once

#include <cstdint>

#include "session/session_exchange.h"

struct text_output {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t options = 0;
    exchange_rect clip;
    int32_t kind = TEXT_RUN_CODE_PAGE;
    const void* text = nullptr;  // count bytes, or count 16-bit units
    int32_t count = 0;
    const int32_t* advances = nullptr;  // null: drawn without advances
    uint32_t flags = 0;                 // TEXT_RUN_TRANSPARENT, TEXT_RUN_CENTRED
    exchange_colour text_colour = 0;
    exchange_colour background_colour = 0;
    exchange_font font = nullptr;
};

// Called when no slot is free: hands the queue to the view and waits for it
// to draw; returns false when no slot came free in time.
using draw_queue_wait_fn = bool (*)(void* context);

// Queues one output, split over as many slots as its text and advances need
// (each later piece starts where the previous one's advances end; only the
// first piece keeps ETO_OPAQUE's whole-rectangle fill). Returns false when a
// piece found no free slot even after waiting; the pieces before it are
// queued.
bool draw_queue_put(SessionExchange& exchange, const text_output& output, draw_queue_wait_fn wait, void* context);

// After a hand-over: the next output is looked for from the first slot again.
void draw_queue_start_batch(SessionExchange& exchange);

// Number of slots waiting for the view.
int32_t draw_queue_filled(const SessionExchange& exchange);

// Whether a slot still waiting for the view uses `font`.
bool draw_queue_uses_font(const SessionExchange& exchange, exchange_font font);
