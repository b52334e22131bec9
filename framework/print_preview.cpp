/*
 * Computes where a preview page sits in a pixel area: fitted to the room inside the margins,
 * scaled by the zoom, then centred or pinned to the margin.
 */
#include "framework/print_preview_page.h"

#include <algorithm>

namespace {
const int PAGE_MARGIN = 16;
}

FwPreviewPage fw_preview_page_place(int width, int height, int page_width, int page_height, int zoom)
{
    zoom = std::clamp(zoom, 0, FW_PREVIEW_ZOOM_MAX);
    if (page_width <= 0 || page_height <= 0) {
        page_width = 2100;
        page_height = 2970;
    }
    int room_width = std::max(1, width - 2 * PAGE_MARGIN);
    int room_height = std::max(1, height - 2 * PAGE_MARGIN);
    // The largest page of the paper's proportion that fits, in 64 bits so
    // that no page size overflows.
    int64_t fit_height = room_height;
    int64_t fit_width = fit_height * page_width / page_height;
    // Too wide at full height, so the width decides and the height follows from it.
    if (fit_width > room_width) {
        fit_width = room_width;
        fit_height = fit_width * page_height / page_width;
    }
    // A 1000x732 area has room for 968x700, where 2100x2970 fits as 494x700. Zoom 1 makes it
    // 741x1050, with left at 129 and top at the margin, 16.
    int64_t scale = 2 + zoom;  // halves: 1, 1.5, 2
    int64_t page_w = std::max<int64_t>(1, fit_width * scale / 2);
    int64_t page_h = std::max<int64_t>(1, fit_height * scale / 2);
    int left = page_w < width ? int((width - page_w) / 2) : PAGE_MARGIN;
    int top = page_h < height - 2 * PAGE_MARGIN ? int((height - page_h) / 2) : PAGE_MARGIN;
    return {left, top, int(std::min<int64_t>(page_w, 1 << 20)), int(std::min<int64_t>(page_h, 1 << 20))};
}

void fw_preview_default_paper(bool us_measure, int* width, int* height)
{
    *width = us_measure ? 2159 : 2100;
    *height = us_measure ? 2794 : 2970;
}
