// SDL virtual game controllers for the controller tests: attached, driven and
// unplugged like a real pad, with hot-plug events going through the real
// event queue.
#pragma once

#include <SDL.h>

// Virtual controllers map button i to SDL_GameControllerButton i and axis i
// to SDL_GameControllerAxis i.
class VirtualPad {
public:
    VirtualPad() = default;
    VirtualPad(const VirtualPad &) = delete;
    VirtualPad &operator=(const VirtualPad &) = delete;
    ~VirtualPad() { unplug(); }

    bool plug()
    {
        SDL_VirtualJoystickDesc d = {};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "test pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        if (index < 0 || !(js_ = SDL_JoystickOpen(index)))
            return false;
        id_ = SDL_JoystickInstanceID(js_);
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
        return true;
    }

    void unplug()
    {
        if (!js_)
            return;
        SDL_JoystickClose(js_);
        js_ = nullptr;
        const int index = device_index();
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
    }

    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(js_, b, down ? 1 : 0); }
    void axis(SDL_GameControllerAxis a, int value) { SDL_JoystickSetVirtualAxis(js_, a, (Sint16)value); }

    SDL_JoystickID id() const { return id_; }
    int device_index() const
    {
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickGetDeviceInstanceID(i) == id_)
                return i;
        return -1;
    }

private:
    SDL_Joystick *js_ = nullptr;
    SDL_JoystickID id_ = -1;
};
