// Game controllers through SDL's game-controller layer, which gives every
// supported pad the same button names.
#include "platform/pads.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"

namespace {

constexpr int SLOT_COUNT = 8;
constexpr int STICK_DEAD_ZONE = 12000;
constexpr int TRIGGER_THRESHOLD = 16000;
// The whole mapping file is read into memory; the community database is
// well under 1 MiB, so anything this large is not one.
constexpr size_t MAPPING_FILE_MAX = 16 << 20;

const char *const MAPPING_FILE = "gamecontrollerdb.txt";

// Two buttons may share a bit, since button_byte ORs them: A and Y both give 0x10.
const PadButton BUILTIN_MAP[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x01}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x02},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x04},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08},
    {SDL_CONTROLLER_BUTTON_A, 0x10},          {SDL_CONTROLLER_BUTTON_Y, 0x10},
    {SDL_CONTROLLER_BUTTON_B, 0x20},          {SDL_CONTROLLER_BUTTON_X, 0x20},
    {SDL_CONTROLLER_BUTTON_BACK, 0x40},       {SDL_CONTROLLER_BUTTON_START, 0x80},
};

// The instance ID is what a removal event carries, so it is stored beside the handle.
struct Slot {
    SDL_GameController *pad; // null: empty
    SDL_JoystickID id;
};

// map is borrowed: a table given to pads_test_map must outlive its use here.
struct Pads {
    Slot slots[SLOT_COUNT];
    bool lb_held, guide_held; // at the previous read, for the press edges
    bool started;             // in this SDL session
    const PadButton *map;
    size_t map_count;
} p = {{}, false, false, false, BUILTIN_MAP, sizeof BUILTIN_MAP / sizeof BUILTIN_MAP[0]};

// The file goes through file_read, which opens regular files only: SDL's own
// file stream would wait in open() for ever on a FIFO of this name.
int add_mappings(const char *path)
{
    OsFileInfo st;
    if (!os_stat(path, &st) && errno == ENOENT)
        return -1; // the usual case, and no news
    uint64_t size = 0;
    const char *why = file_check(path, &size);
    if (!why && size > MAPPING_FILE_MAX) {
        fprintf(stderr, "warning: %s is larger than 16 MiB - controller mappings not loaded\n", path);
        return -1;
    }
    if (!why && size == 0)
        return 0;
    size_t n = 0;
    uint8_t *data = why ? nullptr : file_read(path, &n, MAPPING_FILE_MAX);
    if (!why && !data)
        why = "cannot be read completely";
    if (why) {
        fprintf(stderr, "warning: cannot read %s: %s - controller mappings not loaded\n", path, why);
        return -1;
    }
    SDL_RWops *rw = SDL_RWFromConstMem(data, (int)n);
    const int added = rw ? SDL_GameControllerAddMappingsFromRW(rw, 1) : -1;
    free(data);
    return added;
}

// SDL may return null for the name, which must not reach a %s.
const char *name_of(SDL_GameController *c)
{
    const char *name = SDL_GameControllerName(c);
    return name ? name : "unnamed controller";
}

bool held(SDL_GameController *c, SDL_GameControllerButton b)
{
    return SDL_GameControllerGetButton(c, b) != 0;
}

// One controller's byte: the table first, then the A/B swap (0x10 becomes 0x20 and the reverse),
// then the stick ORed over the dpad. Opposite directions can both be set here; pads_read cancels
// them after merging.
uint8_t button_byte(SDL_GameController *c)
{
    uint8_t b = 0;
    for (size_t i = 0; i < p.map_count; i++)
        if (held(c, (SDL_GameControllerButton)p.map[i].button))
            b |= p.map[i].bit;
    // Nintendo positions: the face buttons' A and B trade places; nothing
    // else uses bits 4 and 5.
    if (opt.swap_ab)
        b = (uint8_t)((b & ~0x30) | (b & 0x10) << 1 | (b & 0x20) >> 1);
    // SDL's y axis grows downwards, so a negative y means up.
    const int x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    if (x > STICK_DEAD_ZONE)
        b |= 0x01;
    if (x < -STICK_DEAD_ZONE)
        b |= 0x02;
    if (y < -STICK_DEAD_ZONE)
        b |= 0x04;
    if (y > STICK_DEAD_ZONE)
        b |= 0x08;
    return b;
}

} // namespace

// Each axis is handled on its own: 0x07 (right, left, up) becomes 0x04.
uint8_t pads_cancel_opposites(uint8_t b)
{
    if ((b & 0x03) == 0x03)
        b &= (uint8_t)~0x03;
    if ((b & 0x0C) == 0x0C)
        b &= (uint8_t)~0x0C;
    return b;
}

int pads_init(const char *base_path)
{
    // The launcher and then the game start the controllers in one SDL
    // session: the pads the launcher opened stay open (forgetting them would
    // leak their handles and announce them twice), and only new ones join.
    if (!p.started) {
        // pads_forget also clears started, so the flag is set after it.
        pads_forget();
        p.started = true;
        int added = add_mappings(MAPPING_FILE);
        // Only a negative result tries base_path: a file that loads but adds nothing returns 0 and
        // ends the search.
        if (added < 0 && base_path) {
            const std::string path = std::string(base_path) + MAPPING_FILE;
            added = add_mappings(path.c_str());
        }
        if (added > 0)
            fprintf(stderr, "loaded %d controller mappings from %s\n", added, MAPPING_FILE);
    }
    // The count includes joysticks that pad_connect skips as not being game controllers. A
    // negative error value opens nothing and is returned as 0.
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++)
        pad_connect(i);
    return count > 0 ? count : 0;
}

// Takes a device index, which is valid only for the current device list, and stores the stable
// instance ID. The first empty slot is used, so a new controller can take the place of one
// unplugged earlier.
void pad_connect(int device_index)
{
    if (!SDL_IsGameController(device_index))
        return;
    // SDL announces controllers that were present at its start once more.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (pads_is_open(id))
        return;
    for (Slot &s : p.slots) {
        if (s.pad)
            continue;
        // A failed open leaves pad null, so the slot still counts as empty.
        s.pad = SDL_GameControllerOpen(device_index);
        if (!s.pad)
            return;
        s.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(s.pad));
        fprintf(stderr, "controller connected: %s\n", name_of(s.pad));
        return;
    }
}

// An ID that no slot holds does nothing. The name is fetched before the close, which ends the
// handle.
void pad_disconnect(SDL_JoystickID instance_id)
{
    for (Slot &s : p.slots)
        if (s.pad && s.id == instance_id) {
            fprintf(stderr, "controller disconnected: %s\n", name_of(s.pad));
            SDL_GameControllerClose(s.pad);
            s = {};
        }
}

// SDL uses which in two ways: a device index in the added event, an instance ID in the removed
// one.
void pads_handle_event(const SDL_Event *e)
{
    if (e->type == SDL_CONTROLLERDEVICEADDED)
        pad_connect(e->cdevice.which);
    else if (e->type == SDL_CONTROLLERDEVICEREMOVED)
        pad_disconnect(e->cdevice.which);
}

// Builds the state anew from the open slots, so a closed controller can't leave a button stuck.
// Players are numbered by occupied slots: when an earlier controller leaves, the later ones move
// down. Each call uses up the LB and Guide edges, so a second read in the same frame would see
// none.
PadState pads_read(void)
{
    PadState st = {};
    int found = 0;
    bool lb = false, guide = false;
    for (const Slot &s : p.slots) {
        if (!s.pad)
            continue;
        const uint8_t b = button_byte(s.pad);
        // The fifth controller has found = 4 and is ORed into players[3] with the fourth.
        st.players[found < 3 ? found : 3] |= b;
        st.all |= b;
        found++;
        if (held(s.pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) ||
            SDL_GameControllerGetAxis(s.pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > TRIGGER_THRESHOLD)
            st.fast_forward = 1;
        // Merged over all controllers: LB on one pad gives no new press while another still holds
        // it.
        lb = lb || held(s.pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
        guide = guide || held(s.pad, SDL_CONTROLLER_BUTTON_GUIDE);
    }
    // Cancelled after merging: left on one pad and right on another make 0x03 and clear in all,
    // while each player's own byte keeps its direction.
    st.all = pads_cancel_opposites(st.all);
    for (uint8_t &b : st.players)
        b = pads_cancel_opposites(b);
    // The edges compare with the previous read, so they must be taken before the held flags are
    // overwritten.
    st.view_cycle = lb && !p.lb_held;
    st.fullscreen = guide && !p.guide_held;
    p.lb_held = lb;
    p.guide_held = guide;
    return st;
}

int pads_count(void)
{
    int n = 0;
    for (const Slot &s : p.slots)
        n += s.pad != nullptr;
    return n;
}

// The pad test matters because an empty slot's id is 0, so the number alone proves nothing.
bool pads_is_open(SDL_JoystickID instance_id)
{
    for (const Slot &s : p.slots)
        if (s.pad && s.id == instance_id)
            return true;
    return false;
}

// The button table is left alone, so one set by pads_test_map survives the pads_forget inside
// pads_init.
void pads_forget(void)
{
    for (Slot &s : p.slots)
        s = {};
    p.lb_held = p.guide_held = false;
    p.started = false;
}

// count is ignored when map is null. The table is used in place, not copied.
void pads_test_map(const PadButton *map, size_t count)
{
    p.map = map ? map : BUILTIN_MAP;
    p.map_count = map ? count : sizeof BUILTIN_MAP / sizeof BUILTIN_MAP[0];
}

bool pads_left_trigger(void)
{
    for (const Slot &s : p.slots)
        if (s.pad && SDL_GameControllerGetAxis(s.pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > TRIGGER_THRESHOLD)
            return true;
    return false;
}
