// SPDX-License-Identifier: MIT
// damage_resize.cpp: resizes a window back and forth and times each resize to the last drawing
// the X server sees on the screen (the DAMAGE extension), for run_whole's resize rows.
//
//   damage_resize WINDOW W1 H1 W2 H2 ROUNDS
//
// Each round resizes to W2×H2 (a grow) and back to W1×H1 (a shrink). A resize's time runs from
// just before the request to the last damage event that follows it before the screen has been
// still for kQuietMs; one line per resize: "grow US" or "shrink US". The window must not draw
// on its own meanwhile (no blinking cursor): everything drawn after the request is counted.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <cstdint>

namespace {

constexpr int kQuietMs = 300;

int64_t MonoUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Takes every event until none has come for kQuietMs; the time of the last damage, or -1.
int64_t LastDamage(xcb_connection_t* c, uint8_t damageEvent) {
    int64_t last = -1;
    pollfd pfd = {xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        xcb_generic_event_t* e;
        while ((e = xcb_poll_for_event(c)) != nullptr) {
            if ((e->response_type & 0x7f) == damageEvent) last = MonoUs();
            free(e);
        }
        if (poll(&pfd, 1, kQuietMs) <= 0) return last;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: %s WINDOW W1 H1 W2 H2 ROUNDS\n", argv[0]);
        return 2;
    }
    const xcb_window_t win = xcb_window_t(strtoul(argv[1], nullptr, 0));
    const uint32_t w1 = uint32_t(atoi(argv[2])), h1 = uint32_t(atoi(argv[3])), w2 = uint32_t(atoi(argv[4])),
                   h2 = uint32_t(atoi(argv[5]));
    const int rounds = atoi(argv[6]);
    int screenNum = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNum);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) {
        fprintf(stderr, "damage_resize: the server has no DAMAGE extension\n");
        return 1;
    }
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNum; ++i) xcb_screen_next(&it);
    // On the root: it sees every window's drawing, children of the one resized among them.
    // Raw rectangles: an event for every drawing, so none is folded into an earlier one.
    xcb_damage_damage_t damage = xcb_generate_id(c);
    xcb_damage_create(c, damage, it.data->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
    LastDamage(c, uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY));  // what was pending
    for (int r = 0; r < rounds; ++r) {
        for (int grow = 1; grow >= 0; --grow) {
            const uint32_t size[] = {grow ? w2 : w1, grow ? h2 : h1};
            const int64_t t0 = MonoUs();
            xcb_configure_window(c, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            xcb_flush(c);
            const int64_t last = LastDamage(c, uint8_t(ext->first_event + XCB_DAMAGE_NOTIFY));
            printf("%s %lld\n", grow ? "grow" : "shrink", (long long)(last < 0 ? -1 : last - t0));
            fflush(stdout);
        }
    }
    xcb_damage_destroy(c, damage);
    xcb_disconnect(c);
    return 0;
}
