#include "session/draw_queue.h"

#include <algorithm>
#include <cstring>

namespace {

// The first free slot at or after the writer's place. The slots before it
// were filled in this batch (or are being drawn by the view), so a paint
// never scans them again for each run; a later slot never goes to an
// earlier run, which keeps the view's replay in drawing order.
TextRunSlot* free_slot(SessionExchange& exchange)
{
    for (int32_t i = exchange.text_run_next; i < TEXT_RUN_SLOT_COUNT; i++) {
        TextRunSlot& slot = exchange.text_runs[i];
        if (slot.used.load(std::memory_order_acquire) == 0) {
            exchange.text_run_next = i + 1;
            return &slot;
        }
    }
    exchange.text_run_next = TEXT_RUN_SLOT_COUNT;
    return nullptr;
}

int32_t unit_bytes(int32_t kind)
{
    return kind == TEXT_RUN_CODE_PAGE ? 1 : 2;
}

}  // namespace

bool draw_queue_put(SessionExchange& exchange, const text_output& output, draw_queue_wait_fn wait, void* context)
{
    int32_t per_slot = text_run_capacity(output.kind);
    if (output.advances)
        per_slot = std::min(per_slot, int32_t(TEXT_RUN_MAX_ADVANCES));
    const int32_t bytes_per_unit = unit_bytes(output.kind);
    const char* text = static_cast<const char*>(output.text);
    int32_t x = output.x;
    int32_t done = 0;
    // An empty output still counts: it may fill the clip rectangle.
    do {
        int32_t n = std::min(std::max(output.count - done, 0), per_slot);
        TextRunSlot* slot = free_slot(exchange);
        if (!slot && wait && wait(context)) {
            draw_queue_start_batch(exchange);
            slot = free_slot(exchange);
        }
        if (!slot)
            return false;
        slot->x = x;
        slot->y = output.y;
        slot->options = output.options;
        slot->clip = output.clip;
        if (done > 0) {
            // A continuation piece must not wipe what the pieces before it drew.
            slot->options &= ~uint32_t(TEXT_RUN_ETO_OPAQUE);
            slot->clip.left = std::max(slot->clip.left, x);
        }
        std::memset(slot->text, 0, sizeof slot->text);
        if (n > 0 && text)
            std::memcpy(slot->text, text + size_t(done) * size_t(bytes_per_unit), size_t(n) * size_t(bytes_per_unit));
        slot->count = n;
        slot->kind = output.kind;
        slot->flags = output.flags;
        if (output.advances) {
            slot->flags |= TEXT_RUN_HAS_ADVANCES;
            std::memcpy(slot->advances, output.advances + done, size_t(n) * sizeof(int32_t));
            for (int32_t i = 0; i < n; i++)
                x += output.advances[done + i];
        } else {
            slot->flags &= ~uint32_t(TEXT_RUN_HAS_ADVANCES);
        }
        slot->text_colour = output.text_colour;
        slot->background_colour = output.background_colour;
        slot->font = output.font;
        slot->used.store(1, std::memory_order_release);
        done += n;
    } while (done < output.count);
    return true;
}

void draw_queue_start_batch(SessionExchange& exchange)
{
    exchange.text_run_next = 0;
}

int32_t draw_queue_filled(const SessionExchange& exchange)
{
    int32_t filled = 0;
    for (const TextRunSlot& slot : exchange.text_runs)
        filled += slot.used.load(std::memory_order_acquire) != 0;
    return filled;
}

bool draw_queue_uses_font(const SessionExchange& exchange, exchange_font font)
{
    for (const TextRunSlot& slot : exchange.text_runs) {
        if (slot.used.load(std::memory_order_acquire) != 0 && slot.font == font)
            return true;
    }
    return false;
}
