// The controller self-test: two virtual game controllers driven through
// SDL check hot-plug and the whole mapping without a display or a real pad.
#include <SDL.h>

#include <cstdio>

#include "gb.h"
#include "platform/pads.h"

namespace {

// The joystick handle lets the test set raw input, while pads.cpp opens its own controller on the
// same device. The instance id outlives the handle, so it still names the device after an unplug.
struct VirtualPad {
    SDL_Joystick *js;
    SDL_JoystickID id;
};

struct SelfTest {
    VirtualPad first, second;
    int failures;
} t;

// Virtual controllers map their buttons and axes in SDL's own order, so
// a button index is an SDL_GameControllerButton and axis 5 is the right
// trigger. A trigger at rest reports the axis minimum: raw 0 is read as
// half pulled.
bool attach(VirtualPad *v)
{
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Quendrill virtual pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return false;
    v->js = SDL_JoystickOpen(index);
    if (!v->js)
        return false;
    v->id = SDL_JoystickInstanceID(v->js);
    // Raw 0 on a trigger comes out near 16384, above the 16000 threshold in pads.cpp, so without
    // the right trigger's line fast-forward would read as on from the start.
    SDL_JoystickSetVirtualAxis(v->js, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
    SDL_JoystickSetVirtualAxis(v->js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    return true;
}

// Closes only the test's own handle; the slot in pads.cpp empties later, when the removal event is
// drained.
void detach(VirtualPad *v)
{
    SDL_JoystickClose(v->js);
    v->js = nullptr;
    // Device indices shift as devices come and go, so the current index is looked up by instance
    // id.
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == v->id) {
            SDL_JoystickDetachVirtual(i);
            return;
        }
}

void drain_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        pads_handle_event(&e);
}

// The update moves the virtual values into SDL's controller state; without it pads_read would see
// the previous ones.
PadState update_and_read(void)
{
    SDL_GameControllerUpdate();
    return pads_read();
}

void check(bool ok, const char *text, bool second = false)
{
    printf("%s %s%s\n", ok ? "PASS" : "FAIL", text, second ? " (second controller)" : "");
    if (!ok)
        t.failures++;
}

// The release is set after the read and takes effect at the next update, so back-to-back presses
// don't overlap: the following read sees this button up and the new one down.
PadState press(const VirtualPad &v, SDL_GameControllerButton b)
{
    SDL_JoystickSetVirtualButton(v.js, b, 1);
    PadState s = update_and_read();
    SDL_JoystickSetVirtualButton(v.js, b, 0);
    return s;
}

PadState stick(const VirtualPad &v, int16_t x, int16_t y)
{
    SDL_JoystickSetVirtualAxis(v.js, SDL_CONTROLLER_AXIS_LEFTX, x);
    SDL_JoystickSetVirtualAxis(v.js, SDL_CONTROLLER_AXIS_LEFTY, y);
    PadState s = update_and_read();
    SDL_JoystickSetVirtualAxis(v.js, SDL_CONTROLLER_AXIS_LEFTX, 0);
    SDL_JoystickSetVirtualAxis(v.js, SDL_CONTROLLER_AXIS_LEFTY, 0);
    return s;
}

struct ButtonCheck {
    const char *text;
    SDL_GameControllerButton button;
    // Compared with the whole byte, so a stray extra bit fails as well as a missing one.
    uint8_t expect;
};

const ButtonCheck SECOND_PAD_CHECKS[] = {
    {"dpad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x01},
    {"dpad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x02},
    {"dpad up", SDL_CONTROLLER_BUTTON_DPAD_UP, 0x04},
    {"dpad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08},
    {"A -> GB A", SDL_CONTROLLER_BUTTON_A, 0x10},
    {"Y -> GB A", SDL_CONTROLLER_BUTTON_Y, 0x10},
    {"B -> GB B", SDL_CONTROLLER_BUTTON_B, 0x20},
    {"X -> GB B", SDL_CONTROLLER_BUTTON_X, 0x20},
    {"Back -> Select", SDL_CONTROLLER_BUTTON_BACK, 0x40},
    {"Start -> Start", SDL_CONTROLLER_BUTTON_START, 0x80},
};

void mapping_checks(void)
{
    const VirtualPad &a = t.first, &b = t.second;
    // Real pads plugged into the machine take slots too: count ours only.
    check(pads_is_open(a.id) && pads_is_open(b.id), "two controllers hot-plugged");
    for (const ButtonCheck &c : SECOND_PAD_CHECKS)
        check(press(b, c.button).all == c.expect, c.text, true);

    const bool swap = opt.swap_ab;
    // button_byte reads this option on each read, so it can be switched mid-run: A gives 0x10,
    // which the swap shifts to 0x20.
    opt.swap_ab = true;
    check(press(a, SDL_CONTROLLER_BUTTON_A).all == 0x20, "--swap-ab: A -> GB B");
    opt.swap_ab = swap;

    // Negative y is up: 30000 passes the 12000 dead zone for 0x01 and -30000 for 0x04, together
    // 0x05.
    check(stick(a, 30000, -30000).all == 0x05, "left stick up-right -> dpad up+right");
    check(stick(a, 5000, -5000).all == 0, "small stick movement ignored (deadzone)");

    check(press(a, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER).fast_forward != 0, "RB -> fast-forward");
    SDL_JoystickSetVirtualAxis(a.js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MAX);
    check(update_and_read().fast_forward != 0, "RT -> fast-forward");
    SDL_JoystickSetVirtualAxis(a.js, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    check(update_and_read().fast_forward == 0, "RT released -> fast-forward off");

    SDL_JoystickSetVirtualButton(a.js, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    // The first read records LB as held, so the second, with the button still down, reports no new
    // press.
    const PadState lb1 = update_and_read(), lb2 = pads_read();
    SDL_JoystickSetVirtualButton(a.js, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
    check(lb1.view_cycle == 1 && lb2.view_cycle == 0, "LB -> cycle view once per press");

    check(press(a, SDL_CONTROLLER_BUTTON_GUIDE).fullscreen != 0, "Guide -> pause menu");
}

void unplug_checks(void)
{
    // Start is still down in SDL's state when the pad goes, so a slot left open could keep
    // reporting 0x80.
    SDL_JoystickSetVirtualButton(t.second.js, SDL_CONTROLLER_BUTTON_START, 1);
    SDL_GameControllerUpdate();
    detach(&t.second);
    drain_events();
    check(pads_is_open(t.first.id) && !pads_is_open(t.second.id), "unplugged controller closed");
    check(update_and_read().all == 0, "no stuck buttons after unplug");
}

int finish(int status)
{
    SDL_Quit();
    pads_forget();
    return status;
}

} // namespace

// Initialises pads before attaching, so that the virtual controllers reach the slots through the
// added events drained afterwards. The unplug checks come last because they remove the second pad.
// Returns 0 only when no check failed.
int pad_selftest(void)
{
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    t = {};
    pads_init(nullptr);
    if (!attach(&t.first) || !attach(&t.second)) {
        printf("FAIL cannot attach virtual controllers: %s\n", SDL_GetError());
        return finish(1);
    }
    drain_events();
    mapping_checks();
    unplug_checks();
    printf("%s: %d failure(s)\n", t.failures ? "FAILED" : "ALL PASSED", t.failures);
    return finish(t.failures ? 1 : 0);
}
