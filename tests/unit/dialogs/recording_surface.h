// A layout surface that records the controls it is asked for, with a font
// in which every character is four dialog units wide.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/control_layout.h"

struct recorded_control {
    layout_rect rect;
    std::string class_name;
    uint32_t style;
    uint32_t ex_style;
    std::string text;
    int32_t id;
};

class recording_surface final : public layout_surface {
public:
    explicit recording_surface(int32_t width_units = 300, int32_t char_units = 4)
        : width_units_(width_units), char_units_(char_units)
    {
        // A push_back past this capacity would move the elements and leave the pointers from
        // create_control dangling, so a layout built on this surface has to stay within 1024
        // controls.
        controls.reserve(1024);  // the handles handed out stay valid
    }

    int32_t client_width_units() override { return width_units_; }
    void* create_control(const layout_rect& rect, const char* class_name, uint32_t style, uint32_t ex_style,
                         const char* text, int32_t id) override
    {
        // A null text is recorded as an empty string, so a test can't tell the two apart.
        controls.push_back({rect, class_name, style, ex_style, text ? text : "", id});
        return &controls.back();
    }
    void set_default_button(int32_t id) override { default_button = id; }
    void make_drag_list(void*) override { ++drag_lists; }
    void set_tab_stops(int32_t list_id, const int32_t* stops, int32_t count) override
    {
        tab_stops_of = list_id;
        tab_stops.assign(stops, stops + count);
    }
    int32_t characters_fitting(const char*, int32_t length, int32_t width) override
    {
        // With 4 units a character, a width of 42 fits 42 / 4 = 10 characters, cut to length when
        // the text is shorter. A negative width fits none, and a character width of zero or less
        // skips the division and lets the whole text fit.
        int32_t fit = char_units_ > 0 ? width / char_units_ : length;
        return fit < length ? (fit < 0 ? 0 : fit) : length;
    }

    int32_t check_mark_units() override { return 12; }

    const recorded_control* with_id(int32_t id) const
    {
        // When several controls share an id, the one created first is returned.
        for (const recorded_control& c : controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    std::vector<recorded_control> controls;
    int32_t default_button = -1;
    int32_t drag_lists = 0;
    int32_t tab_stops_of = -1;
    std::vector<int32_t> tab_stops;

private:
    int32_t width_units_;
    int32_t char_units_;
};
