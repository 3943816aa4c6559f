// The SDL host in process, on a private X server: window sizes, views,
// fullscreen, keyboard, focus and the audio queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "apu.h"
#include "gb.h"
#include "host_display.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"
#include "test_util.h"

namespace {

// Fixture for tests that run the host inside the test process. They write the global options, call
// start(), push SDL events into the queue, let host_poll_events() or platform_frame() take them
// out, and then read back the globals and the window.
class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<XServer>();
        // A failed start is not reported here: SetUp asserts ok() again, so each test of the suite
        // fails with the reason.
        if (server_->ok()) {
            server_->use_here();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server_->ok()) << "cannot start Xvfb";
        // opt is global and the host writes to it too (F10 changes the view, Tab the throttling),
        // so each test starts from the defaults and TearDown puts the old values back.
        saved_ = opt;
        opt = Options{};
        // No audio device and no pacing unless a test asks for them.
        opt.unthrottled = true;
        // The button state is global as well; a key left down at the end of one test must not show
        // in the next.
        memset(gb.buttons, 0, sizeof gb.buttons);
    }

    void TearDown() override
    {
        // Runs after a failed assertion too, so the host is shut down whenever start() got past
        // platform_init. A test that shuts it down itself has to clear started_ first.
        if (started_)
            platform_shutdown();
        opt = saved_;
    }

    // platform_init with the options set so far; drops the window's own
    // start-up events so that only the test's events follow.
    void start()
    {
        ASSERT_TRUE(platform_init());
        // Set before the window is checked, so that TearDown also shuts down a host that came up
        // without one.
        started_ = true;
        ASSERT_TRUE(host_has_window());
        // SDL_FlushEvents drops only what is already in SDL's queue, so the window system's
        // pending events are pumped into it first.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    // Queues a key event for the host's window; nothing reacts until the host next polls.
    // SDL_PushEvent leaves SDL's own keyboard state alone, so the tests depend on the host
    // following the events. It returns 1 only if the event was really queued, not filtered out.
    static void key(SDL_Keycode sym, bool down, bool repeat = false)
    {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.windowID = SDL_GetWindowID(window_handle());
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    // Press and release are both queued before any polling, so a single poll sees the whole tap.
    static void tap(SDL_Keycode sym)
    {
        key(sym, true);
        key(sym, false);
    }

    // Only the notification is made up; the window's real focus does not change.
    static void focus_lost()
    {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        e.window.windowID = SDL_GetWindowID(window_handle());
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    static void window_size(int *w, int *h) { SDL_GetWindowSize(window_handle(), w, h); }

    // True for both kinds of fullscreen, because SDL_WINDOW_FULLSCREEN_DESKTOP contains the
    // SDL_WINDOW_FULLSCREEN bit.
    static bool fullscreen() { return (SDL_GetWindowFlags(window_handle()) & SDL_WINDOW_FULLSCREEN) != 0; }

    static std::unique_ptr<XServer> server_;
    Options saved_{};
    bool started_ = false;
};

std::unique_ptr<XServer> HostTest::server_;

// Empty subclasses that only give the tests separate suite names. GoogleTest runs the suite set-up
// for each of them, so each suite has its own X server in server_.
class HostWindow : public HostTest {};
class HostKeyboard : public HostTest {};
class HostAudio : public HostTest {};

} // namespace

TEST_F(HostWindow, DefaultScaleAndScaleOption)
{
    // A scale of 0 leaves the choice to the host. lw x lh is the unscaled picture and w x h the
    // window: the 256 x 224 picture at the default factor 3 gives 768 x 672, and with scale 2
    // gives 512 x 448.
    struct Case {
        bool sgb;
        int view, scale;
        int lw, lh, w, h;
    };
    const Case cases[] = {
        {false, VIEW_ORIGINAL, 0, 160, 144, 800, 720}, {false, VIEW_ORIGINAL, 2, 160, 144, 320, 288},
        {true, VIEW_ORIGINAL, 0, 256, 224, 768, 672},  {false, VIEW_FRAME, 0, 256, 144, 1280, 720},
        {true, VIEW_FRAME, 0, 400, 224, 1200, 672},    {true, VIEW_WIDE, 0, 256, 144, 1280, 720},
        {false, VIEW_WIDE, 1, 256, 144, 256, 144},     {true, VIEW_ORIGINAL, 2, 256, 224, 512, 448},
        {true, VIEW_FRAME, 2, 400, 224, 800, 448},     {true, VIEW_WIDE, 2, 256, 144, 512, 288},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sgb " << c.sgb << " view " << c.view << " scale " << c.scale);
        opt.sgb = c.sgb;
        opt.view = c.view;
        opt.scale = c.scale;
        // The options must be in place before this call, so every case brings the host up anew.
        start();
        int w, h, lw, lh;
        window_size(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        SDL_RenderGetLogicalSize(window_renderer(), &lw, &lh);
        EXPECT_EQ(lw, c.lw);
        EXPECT_EQ(lh, c.lh);
        EXPECT_TRUE(SDL_RenderGetIntegerScale(window_renderer()));
        EXPECT_STREQ(SDL_GetWindowTitle(window_handle()), "Quendrill Recomp");
        EXPECT_TRUE(SDL_GetWindowFlags(window_handle()) & SDL_WINDOW_RESIZABLE);
        platform_shutdown();
        // Already shut down above; otherwise TearDown would do it a second time after the last
        // case.
        started_ = false;
        EXPECT_FALSE(host_has_window());
    }
}

TEST_F(HostWindow, F10CyclesViewsOncePerPress)
{
    opt.sgb = false;
    start();
    struct Step {
        int view, w, h, lw;
    };
    // One full round from the default view back to it. If the repeated press counted, the first
    // step would already end in VIEW_WIDE.
    const Step steps[] = {{VIEW_FRAME, 1280, 720, 256}, {VIEW_WIDE, 1280, 720, 256}, {VIEW_ORIGINAL, 800, 720, 160}};
    for (const Step &s : steps) {
        key(SDLK_F10, true);
        key(SDLK_F10, true, true); // auto-repeat changes nothing
        key(SDLK_F10, false);
        host_poll_events();
        EXPECT_EQ(opt.view, s.view);
        int w, h, lw, lh;
        window_size(&w, &h);
        EXPECT_EQ(w, s.w) << "view " << s.view;
        EXPECT_EQ(h, s.h) << "view " << s.view;
        SDL_RenderGetLogicalSize(window_renderer(), &lw, &lh);
        EXPECT_EQ(lw, s.lw);
        EXPECT_EQ(lh, 144);
    }
}

TEST_F(HostWindow, F11TogglesFullscreenAndViewsKeepItsSize)
{
    opt.sgb = false;
    start();
    tap(SDLK_F11);
    host_poll_events();
    ASSERT_TRUE(fullscreen());
    // The desktop flag has more than one bit, so the whole mask is compared; a non-zero test would
    // also accept exclusive fullscreen.
    EXPECT_TRUE((SDL_GetWindowFlags(window_handle()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP);
    int fw, fh;
    // The fullscreen size depends on the X server's screen, so it is recorded here instead of
    // being written as a number.
    window_size(&fw, &fh);
    tap(SDLK_F10);
    host_poll_events();
    EXPECT_EQ(opt.view, VIEW_FRAME);
    int w, h;
    window_size(&w, &h);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    tap(SDLK_F11);
    host_poll_events();
    EXPECT_FALSE(fullscreen());
    window_size(&w, &h);
    EXPECT_EQ(w, 1280) << "leaving fullscreen restores the scaled size of the view now in use";
    EXPECT_EQ(h, 720);
}

TEST_F(HostWindow, FullscreenOptionStartsInDesktopFullscreen)
{
    opt.fullscreen = true;
    start();
    EXPECT_TRUE((SDL_GetWindowFlags(window_handle()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP);
}

TEST_F(HostWindow, PresentingClearsTheWideFlagAndShowsTheFrame)
{
    opt.sgb = false;
    opt.view = VIEW_WIDE;
    start();
    // Blocks of 4 x 4 pixels whose shade steps by one to the next block, so a shifted or wrongly
    // scaled picture does not match: x = 8, y = 4 gives (2 + 1) & 3 = 3.
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            ppu_wide[y][x] = (uint8_t)((x / 4 + y / 4) & 3);
    // No emulated frame runs here, so the flag is set by hand.
    wide_has_content = true;
    int w, h;
    // Composed before host_present(), which clears wide_has_content, and copied so that later
    // calls cannot alter the expected pixels.
    const uint32_t *expect = compose_frame(&w, &h, 1);
    std::vector<uint32_t> composed(expect, expect + w * h);
    host_present();
    EXPECT_FALSE(wide_has_content);
    TempDir t;
    present_window_shot(t.file("shot.ppm").c_str());
    Ppm shot = read_ppm(t.file("shot.ppm"));
    ASSERT_EQ(shot.w, 1280);
    ASSERT_EQ(shot.h, 720);
    // Each picture pixel covers 5 x 5 window pixels: (1279, 719) maps to 143 * 256 + 255 = 36863,
    // the last of 256 x 144. The mask leaves out the top byte, which the shot does not hold.
    for (int y = 0; y < shot.h; y++)
        for (int x = 0; x < shot.w; x++)
            ASSERT_EQ(shot.at(x, y), composed[(size_t)(y / 5 * 256 + x / 5)] & 0xFFFFFF) << x << "," << y;
}

TEST_F(HostKeyboard, TableKeysHoldTheirButtons)
{
    opt.sgb = false;
    start();
    struct Case {
        SDL_Keycode key;
        uint8_t bit;
    };
    const Case cases[] = {
        {SDLK_RIGHT, 0x01},     {SDLK_LEFT, 0x02},   {SDLK_UP, 0x04}, {SDLK_DOWN, 0x08},
        {SDLK_x, 0x10},         {SDLK_k, 0x10},      {SDLK_z, 0x20},  {SDLK_j, 0x20},
        {SDLK_BACKSPACE, 0x40}, {SDLK_RSHIFT, 0x40}, {SDLK_RETURN, 0x80},
    };
    // Each key is pressed, repeated and released in frames of its own, so its bit must appear,
    // stay and go separately.
    for (const Case &c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key));
        key(c.key, true);
        platform_frame();
        EXPECT_EQ(gb.buttons[0], c.bit);
        key(c.key, true, true);
        platform_frame();
        EXPECT_EQ(gb.buttons[0], c.bit) << "repeats keep the button held";
        key(c.key, false);
        platform_frame();
        EXPECT_EQ(gb.buttons[0], 0);
    }
    // Keys outside the table, including the keypad's Enter and left Shift.
    for (SDL_Keycode k : {SDLK_a, SDLK_SPACE, SDLK_KP_ENTER, SDLK_LSHIFT, SDLK_F1})
        key(k, true);
    // All five keys go down in one frame and none is released, so a single mapped one would leave
    // its bit set.
    platform_frame();
    EXPECT_EQ(gb.buttons[0], 0);
    EXPECT_EQ(input_keyboard_byte(), 0);
}

TEST_F(HostKeyboard, ChordsCombineAndOppositeDirectionsCancel)
{
    opt.sgb = false;
    start();
    struct Case {
        std::vector<SDL_Keycode> keys;
        uint8_t buttons;
    };
    // The expected bytes are the OR of the table's bits after opposite directions cancel: Up 0x04,
    // Right 0x01 and x 0x10 make 0x15, while z and j share 0x20 and count once.
    const Case cases[] = {
        {{SDLK_UP, SDLK_RIGHT, SDLK_x}, 0x15},
        {{SDLK_LEFT, SDLK_RIGHT}, 0x00},
        {{SDLK_UP, SDLK_DOWN, SDLK_LEFT}, 0x02},
        {{SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RETURN}, 0x80},
        {{SDLK_z, SDLK_j, SDLK_BACKSPACE, SDLK_RETURN}, 0xE0},
    };
    for (const Case &c : cases) {
        for (SDL_Keycode k : c.keys)
            key(k, true);
        platform_frame();
        EXPECT_EQ(gb.buttons[0], c.buttons);
        for (SDL_Keycode k : c.keys)
            key(k, false);
        platform_frame();
        EXPECT_EQ(gb.buttons[0], 0);
    }
    // Both keys of one button: releasing either releases the button.
    key(SDLK_x, true);
    key(SDLK_k, true);
    // x is still down here, so a zero shows that the state is kept by button and not by key.
    key(SDLK_k, false);
    platform_frame();
    EXPECT_EQ(gb.buttons[0], 0);
}

TEST_F(HostKeyboard, FocusLossReleasesHeldKeys)
{
    opt.sgb = false;
    // Must be false before start(): a host started unthrottled ignores Tab, and the fast-forward
    // part would test nothing.
    opt.unthrottled = false;
    start();
    key(SDLK_LEFT, true);
    key(SDLK_x, true);
    key(SDLK_TAB, true);
    // This frame makes the host take the keys as held (Left 0x02 and x 0x10 give 0x12). No key-up
    // follows, so the release can come only from the focus event.
    platform_frame();
    ASSERT_EQ(gb.buttons[0], 0x12);
    ASSERT_TRUE(opt.unthrottled);
    focus_lost();
    platform_frame();
    EXPECT_EQ(gb.buttons[0], 0);
    EXPECT_EQ(input_keyboard_byte(), 0);
    EXPECT_FALSE(opt.unthrottled) << "fast-forward ends with the focus too";
}

TEST_F(HostKeyboard, TabFastForwardsWhileHeld)
{
    opt.sgb = false;
    opt.unthrottled = false;
    start();
    EXPECT_FALSE(opt.unthrottled);
    key(SDLK_TAB, true);
    platform_frame();
    EXPECT_TRUE(opt.unthrottled);
    key(SDLK_TAB, false);
    platform_frame();
    EXPECT_FALSE(opt.unthrottled);
}

TEST_F(HostKeyboard, UnthrottledAtStartUpIgnoresTab)
{
    opt.sgb = false;
    start();
    // SetUp leaves unthrottled on. If Tab were obeyed here, its release would switch the flag off.
    tap(SDLK_TAB);
    platform_frame();
    EXPECT_TRUE(opt.unthrottled);
    EXPECT_EQ(audio_out_device(), 0u) << "no audio device when unthrottled from the start";
    EXPECT_EQ(apu_sample_rate(), 0);
}

TEST_F(HostAudio, QueuesFramesUpToTheCapAndNotWhileFastForwarding)
{
    opt.sgb = false;
    opt.unthrottled = false;
    start();
    const SDL_AudioDeviceID dev = audio_out_device();
    ASSERT_NE(dev, 0u);
    EXPECT_EQ(apu_sample_rate(), 48000);
    // Paused, the device keeps what is queued, so the amounts are exact.
    SDL_PauseAudioDevice(dev, 1);
    SDL_ClearQueuedAudio(dev);
    static int16_t frames[4096 * 2];
    EXPECT_TRUE(host_queue_audio(frames, 804));
    // A frame is two 16-bit samples, 4 bytes, so 804 frames are 3216 bytes.
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 804u * 4);

    opt.unthrottled = true; // fast-forward under the cap: nothing queued, nothing paced
    EXPECT_FALSE(host_queue_audio(frames, 804));
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 804u * 4);
    opt.unthrottled = false;

    SDL_ClearQueuedAudio(dev);
    EXPECT_TRUE(host_queue_audio(frames, 4799));
    EXPECT_TRUE(host_queue_audio(frames, 10)); // 19196 bytes queued: still below the cap
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 4809u * 4);
    // The cap is compared with what is already queued, not with the sum: 19196 bytes still let 10
    // frames in, making 19236, and only this next call is refused. The return value is true either
    // way.
    EXPECT_TRUE(host_queue_audio(frames, 10)); // at or above the cap: this frame is dropped
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 4809u * 4);
    opt.unthrottled = true;
    // Below the cap a fast-forwarding call returned false; with the queue full it returns true,
    // though again nothing is added.
    EXPECT_TRUE(host_queue_audio(frames, 10));
    EXPECT_EQ(SDL_GetQueuedAudioSize(dev), 4809u * 4);
}

TEST_F(HostWindow, SuperGameBoyViewsRecreateTheTextureAndShowTheComposedFrame)
{
    opt.sgb = true;
    sgb_reset();
    // The two pictures use different block sizes, 3 x 5 here and 7 x 3 for the wide one, so
    // showing the wrong source fails the comparison. The attributes, one per 8 x 8 cell, vary
    // between neighbouring cells so that a misplaced cell shows.
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            ppu_shades[y][x] = (uint8_t)((x / 3 + y / 5) & 3);
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            ppu_wide[y][x] = (uint8_t)((x / 7 + y / 3) & 3);
    for (int cy = 0; cy < 18; cy++)
        for (int cx = 0; cx < 20; cx++)
            sgb_state.attr[cy][cx] = (uint8_t)((cx ^ cy) & 3);
    start();
    struct Step {
        int view, w, h, lw, lh, scale;
    };
    // From the original view (768 x 672) through the others and back; the
    // scale chosen at start-up stays.
    const Step steps[] = {{VIEW_FRAME, 1200, 672, 400, 224, 3},
                          {VIEW_WIDE, 768, 432, 256, 144, 3},
                          {VIEW_ORIGINAL, 768, 672, 256, 224, 3}};
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "view " << s.view);
        tap(SDLK_F10);
        host_poll_events();
        ASSERT_EQ(opt.view, s.view);
        int w, h, lw, lh;
        window_size(&w, &h);
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
        SDL_RenderGetLogicalSize(window_renderer(), &lw, &lh);
        EXPECT_EQ(lw, s.lw);
        EXPECT_EQ(lh, s.lh);
        // Set again in every step, since host_present() clears it.
        wide_has_content = true;
        int cw, ch;
        const uint32_t *img = compose_frame(&cw, &ch, 1);
        ASSERT_EQ(cw, s.lw);
        ASSERT_EQ(ch, s.lh);
        std::vector<uint32_t> composed(img, img + cw * ch);
        host_present();
        TempDir t;
        present_window_shot(t.file("shot.ppm").c_str());
        Ppm shot = read_ppm(t.file("shot.ppm"));
        ASSERT_EQ(shot.w, s.w);
        ASSERT_EQ(shot.h, s.h);
        // The row is divided before it is multiplied by the width: in the frame view (1199, 671)
        // maps to 223 * 400 + 399 = 89599, the last of 400 x 224.
        for (int y = 0; y < shot.h; y++)
            for (int x = 0; x < shot.w; x++)
                ASSERT_EQ(shot.at(x, y), composed[(size_t)(y / s.scale * cw + x / s.scale)] & 0xFFFFFF) << x << "," << y;
    }
    // The attributes written above are in global state that outlives this test.
    sgb_reset();
}
