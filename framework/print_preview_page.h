// Where the print preview puts its page; portable, so that it is tested
// natively.
#pragma once

#include <cstdint>

// Where a page of `page_width` x `page_height` (any unit) sits in an area of
// `width` x `height` pixels: fitted whole with a margin at zoom 0, each zoom
// step half as large again. Zoom is at most FW_PREVIEW_ZOOM_MAX.
struct FwPreviewPage {
    int left, top, width, height;
};
constexpr int FW_PREVIEW_ZOOM_MAX = 2;
FwPreviewPage fw_preview_page_place(int width, int height, int page_width, int page_height, int zoom);
// The paper when there is no printer: Letter where the user measures in
// inches, A4 elsewhere; tenths of millimetres.
void fw_preview_default_paper(bool us_measure, int* width, int* height);

