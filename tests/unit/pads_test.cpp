// Game controllers on SDL virtual pads, with only the game-controller
// subsystem started: slots and players, the mapping, hot-plug, the mapping
// file and the self-test.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "platform/pads.h"
#include "test_util.h"
#include "virtual_pad.h"

namespace {

// Checks that the pads_* functions turn SDL controller state into Game Boy button bytes. In the
// fixture tests a virtual pad is plugged, its added event is drained into pads_handle_event,
// buttons and axes are set on the device, and read() refreshes SDL before pads_read returns a
// PadState. Slots follow the events, so a test that unplugs a pad drains the queue before it looks
// at the count. The options, the working folder, SDL and the slots belong to the whole process, so
// the fixture sets them up and puts them back around each test. The self-test cases work without
// the fixture, one by direct call and one by running the program.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search goes on after the end of each match, so overlapping matches count once. `what`
    // must not be empty, or the position would never advance.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

class Pads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied before the reset so that TearDown can restore it; the defaults keep a swap_ab set
        // by one test out of the next.
        saved_ = opt;
        opt = Options{};
        // The working folder decides which mapping file is read.
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pads_init(nullptr);
    }

    void TearDown() override
    {
        // The virtual devices go first, while the SDL session they were added to still runs.
        pads_.clear();
        SDL_Quit();
        // The pad code remembers its start-up beyond SDL_Quit. Without this call the next
        // pads_init could count as a second start in the same session and skip the mapping file.
        pads_forget();
        // TearDown runs before dir_ is destroyed, so the process has left the temporary folder by
        // then.
        std::filesystem::current_path(cwd_);
        opt = saved_;
    }

    // Plugs n more pads and hands their added events to the slots.
    void plug(int n)
    {
        for (int i = 0; i < n; i++) {
            pads_.push_back(std::make_unique<VirtualPad>());
            // A failed ASSERT returns from plug() only, before the drain; the calling test goes
            // on.
            ASSERT_TRUE(pads_.back()->plug()) << SDL_GetError();
        }
        drain();
    }

    static void drain()
    {
        SDL_Event e;
        // Empties the whole queue, removals included, so tests also call it after unplug() to let
        // the slot be freed.
        while (SDL_PollEvent(&e))
            pads_handle_event(&e);
    }

    static PadState read()
    {
        // SDL takes over a virtual pad's new state only on an update, so without this pads_read
        // would see the old buttons. Each read also moves the press edges on: a button that stays
        // held gives its edge in the first read and not in the second.
        SDL_GameControllerUpdate();
        return pads_read();
    }

    // The index is the order of plugging, not the slot or the player. Unplugged pads stay in the
    // vector, so indexes hold for the whole test: pad(3) can sit in the first slot once pad(0) has
    // gone.
    VirtualPad &pad(int i) { return *pads_[(size_t)i]; }

    std::vector<std::unique_ptr<VirtualPad>> pads_;
    TempDir dir_;
    std::filesystem::path cwd_;
    Options saved_{};
};

} // namespace

TEST_F(Pads, ButtonsAndSwapAB)
{
    plug(1);
    struct Case {
        SDL_GameControllerButton button;
        uint8_t plain, swapped;
    };
    // One bit per button: right, left, up and down in the low four, then 0x10 for A, 0x20 for B,
    // 0x40 from BACK and 0x80 from START. Two pad buttons share each of A and B, and swapping
    // exchanges only those two bits.
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x01, 0x01},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x02, 0x02},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x04, 0x04},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08, 0x08},
        {SDL_CONTROLLER_BUTTON_A, 0x10, 0x20},
        {SDL_CONTROLLER_BUTTON_Y, 0x10, 0x20},
        {SDL_CONTROLLER_BUTTON_B, 0x20, 0x10},
        {SDL_CONTROLLER_BUTTON_X, 0x20, 0x10},
        {SDL_CONTROLLER_BUTTON_BACK, 0x40, 0x40},
        {SDL_CONTROLLER_BUTTON_START, 0x80, 0x80},
        // Buttons with a host action or none give no Game Boy button.
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 0},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 0},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0, 0},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0, 0},
    };
    for (const Case &c : cases) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "button " << c.button << " swap " << swap);
            // Changed while the pad is open: the swap has to apply at the next read, not be fixed
            // when the slot is filled.
            opt.swap_ab = swap;
            pad(0).button(c.button, true);
            PadState s = read();
            EXPECT_EQ(s.all, swap ? c.swapped : c.plain);
            EXPECT_EQ(s.players[0], s.all);
            // Released before the next case, or its bit would be added to the following
            // expectations.
            pad(0).button(c.button, false);
            EXPECT_EQ(read().all, 0);
        }
    }
    // A and B held together stay both held when swapped.
    opt.swap_ab = true;
    pad(0).button(SDL_CONTROLLER_BUTTON_A, true);
    pad(0).button(SDL_CONTROLLER_BUTTON_B, true);
    // 0x10 and 0x20 must change places in one step and give 0x30; moving one onto the other first
    // would lose a button.
    EXPECT_EQ(read().all, 0x30);
}

TEST_F(Pads, StickDeadZoneIsStrict)
{
    plug(1);
    struct Case {
        int x, y;
        uint8_t expect;
    };
    // 12000 is still centred and 12001 is a press, the same on both sides. Y grows downwards, so
    // both axes at their maximum give right 0x01 + down 0x08 = 0x09, and both at their minimum
    // left 0x02 + up 0x04 = 0x06. The minimum, -32768, has no positive counterpart in 16 bits.
    const Case cases[] = {
        {12000, 0, 0},     {12001, 0, 0x01}, {-12000, 0, 0},    {-12001, 0, 0x02},
        {0, -12000, 0},    {0, -12001, 0x04}, {0, 12000, 0},    {0, 12001, 0x08},
        {32767, 32767, 0x09}, {-32768, -32768, 0x06},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        pad(0).axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
        pad(0).axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
        EXPECT_EQ(read().all, c.expect);
    }
    // The stick and the D-pad pointing apart cancel like two pads do.
    pad(0).axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    pad(0).axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad(0).button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    // Right (0x01) from the stick and left (0x02) from the D-pad fall into the same player's byte,
    // where opposites clear each other.
    EXPECT_EQ(read().all, 0);
}

TEST_F(Pads, PlayersFollowSlotOrderAndTheFifthActsForPlayerFour)
{
    plug(5);
    ASSERT_EQ(pads_count(), 5);
    const SDL_GameControllerButton press[5] = {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                                               SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_A,
                                               SDL_CONTROLLER_BUTTON_B};
    for (int i = 0; i < 5; i++)
        pad(i).button(press[i], true);
    PadState s = read();
    EXPECT_EQ(s.players[0], 0x02);
    EXPECT_EQ(s.players[1], 0x01);
    EXPECT_EQ(s.players[2], 0x80);
    EXPECT_EQ(s.players[3], 0x30) << "the fifth pad's B joins the fourth pad's A";
    // The five bytes joined are 0x02 | 0x01 | 0x80 | 0x10 | 0x20 = 0xB3; left and right then
    // cancel, which leaves 0xB0. Players 1 and 2 keep their directions, since each byte is
    // cancelled on its own.
    EXPECT_EQ(s.all, 0xB0) << "left on one pad and right on another give no direction";

    // Opposites are cancelled per player too, also within player 4.
    pad(3).button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad(4).button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    // Up 0x04 and down 0x08 come from two pads but meet in player 4's byte, so only the A and B
    // held since before remain.
    EXPECT_EQ(read().players[3], 0x30);
}

TEST_F(Pads, UnpluggingFreesTheSlotForTheNextPad)
{
    plug(3);
    pad(0).button(SDL_CONTROLLER_BUTTON_A, true);
    pad(1).button(SDL_CONTROLLER_BUTTON_B, true);
    pad(2).button(SDL_CONTROLLER_BUTTON_START, true);
    // Capturing starts after plug(), so the three connection lines are not part of the expected
    // text.
    testing::internal::CaptureStderr();
    pad(0).unplug(); // while A is held
    drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "controller disconnected: test pad\n");
    EXPECT_EQ(pads_count(), 2);
    PadState s = read();
    EXPECT_EQ(s.all, 0xA0) << "nothing of the unplugged pad stays held";
    EXPECT_EQ(s.players[0], 0x20) << "the next pad in slot order is player 1 now";
    EXPECT_EQ(s.players[1], 0x80);

    // A new pad takes the first empty slot, so it is player 1 again.
    plug(1);
    // The fourth pad made, now in the slot pad(0) left; the other two keep their slots and move
    // back to players 2 and 3.
    pad(3).button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    s = read();
    EXPECT_EQ(s.players[0], 0x04);
    EXPECT_EQ(s.players[1], 0x20);
    EXPECT_EQ(s.players[2], 0x80);
}

TEST_F(Pads, EightSlotsAndNoDuplicates)
{
    testing::internal::CaptureStderr();
    plug(9);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pads_count(), 8);
    EXPECT_EQ(count_of(err, "controller connected: test pad\n"), 8) << err;
    EXPECT_FALSE(pads_is_open(pad(8).id())) << "the ninth pad is not opened";
    pad(8).button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read().all, 0);

    // A second added event for an open pad opens nothing, even with a slot free.
    pad(7).unplug();
    drain();
    ASSERT_EQ(pads_count(), 7);
    SDL_Event e = {};
    e.type = SDL_CONTROLLERDEVICEADDED;
    // For an added event `which` is a device index, not an instance id. It is asked for here
    // because unplugging a pad can shift the indexes of the others.
    e.cdevice.which = pad(0).device_index();
    testing::internal::CaptureStderr();
    pads_handle_event(&e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pads_count(), 7);
    // The ninth pad, still plugged in, gets the free slot when it is announced.
    e.cdevice.which = pad(8).device_index();
    // Sent by hand, as the pad's own added event was already used up while all eight slots were
    // full.
    pads_handle_event(&e);
    EXPECT_TRUE(pads_is_open(pad(8).id()));
    // A has been down since before the pad had a slot: the state comes from the device, so a press
    // made earlier still counts.
    EXPECT_EQ(read().all, 0x10);
}

// The launcher starts the controllers, then the game starts them again in the
// same SDL session: the open pads stay as they are (one handle, announced
// once), a pad that arrived unannounced in between joins, and nothing else
// is read again.
TEST_F(Pads, StartingAgainInOneSessionKeepsTheOpenPads)
{
    plug(1);
    // a mapping for a device no machine has: read again, it would be announced
    const std::string line = "03000000de2800000000000000000000,Mapping Test Pad,a:b0,platform:Linux,\n";
    ASSERT_TRUE(write_file(dir_.file("gamecontrollerdb.txt"), std::vector<uint8_t>(line.begin(), line.end())));
    pads_.push_back(std::make_unique<VirtualPad>());
    ASSERT_TRUE(pads_.back()->plug()) << SDL_GetError(); // its added event not handled yet
    testing::internal::CaptureStderr();
    // The result is the number of open pads, the old one included, not the number newly opened.
    EXPECT_EQ(pads_init(nullptr), 2);
    // The second pad's own added event is still queued and now meets a pad that pads_init has
    // opened; it must not announce it again.
    drain();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "controller connected: test pad\n") << "only the new pad, and no mapping file again";
    EXPECT_EQ(pads_count(), 2);
    EXPECT_TRUE(pads_is_open(pad(0).id()));
    EXPECT_TRUE(pads_is_open(pad(1).id()));
    pad(0).button(SDL_CONTROLLER_BUTTON_A, true);
    pad(1).button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(read().all, 0x90);
    EXPECT_EQ(read().players[1], 0x80) << "the slots keep their order";

    // One controller handle per pad: once the slot closes it, SDL holds none.
    const SDL_JoystickID gone = pad(0).id();
    pad(0).unplug();
    drain();
    EXPECT_EQ(pads_count(), 1);
    // SDL counts the opens of a controller and frees it after as many closes, so a second open
    // would leave the id findable here.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(gone), nullptr) << "a second handle was left open";
}

TEST_F(Pads, FastForwardAndPressEdgesOverAllPads)
{
    plug(2);
    EXPECT_EQ(read().fast_forward, 0) << "released triggers request nothing";
    struct Case {
        const char *what;
        // A raw joystick value: the minimum is a released trigger, 0 is half way and -16384 a
        // quarter.
        int rt;
        bool rb;
        uint8_t expect;
    };
    const Case cases[] = {
        {"RB", SDL_JOYSTICK_AXIS_MIN, true, 1},
        {"RT fully", SDL_JOYSTICK_AXIS_MAX, false, 1},
        {"RT half way", 0, false, 1},
        {"RT a quarter", -16384, false, 0},
        {"released", SDL_JOYSTICK_AXIS_MIN, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set on the second pad, so the request must be honoured from a pad other than player 1's.
        pad(1).axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, c.rt);
        pad(1).button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, c.rb);
        EXPECT_EQ(read().fast_forward, c.expect);
    }

    // LB and Guide count once per press of any pad: holding one while the
    // other pad presses too is no new press.
    struct Step {
        bool lb0, lb1;
        uint8_t edge;
    };
    // An edge comes only when the button goes from held on no pad to held on some pad. In the
    // fourth step pad 0 lets go while pad 1 still holds, which gives nothing; the sixth follows a
    // step with both up, so it counts again.
    const Step steps[] = {{true, false, 1}, {true, false, 0}, {true, true, 0}, {false, true, 0},
                          {false, false, 0}, {false, true, 1}};
    for (SDL_GameControllerButton b : {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_GUIDE}) {
        int n = 0;
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << "button " << b << " step " << n++);
            pad(0).button(b, s.lb0);
            pad(1).button(b, s.lb1);
            PadState st = read();
            EXPECT_EQ(b == SDL_CONTROLLER_BUTTON_LEFTSHOULDER ? st.view_cycle : st.fullscreen, s.edge);
            EXPECT_EQ(b == SDL_CONTROLLER_BUTTON_LEFTSHOULDER ? st.fullscreen : st.view_cycle, 0);
        }
        // The last step leaves pad 1 holding the button. The release and the read after it let the
        // next button start with everything up.
        pad(1).button(b, false);
        read();
    }
}

TEST_F(Pads, MappingFileFromTheWorkingFolderThenTheBaseFolder)
{
    // A mapping for a device no machine has, so nothing else changes.
    const std::string line = "03000000de2800000000000000000000,Mapping Test Pad,a:b0,b:b1,platform:Linux,\n";
    const std::vector<uint8_t> mapping(line.begin(), line.end());
    // The second line names another device, so the two count as two mappings. SDL loads only lines
    // for the platform it runs on, hence platform:Linux.
    const std::vector<uint8_t> two = [&] {
        std::string s = line + "03000000de2800000100000000000000,Mapping Test Pad 2,a:b0,platform:Linux,\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }();
    enum File { NONE, ONE, TWO, HUGE, FIFO, FOLDER };
    struct Case {
        const char *what;
        File here, base;
        const char *err;
    };
    // The number in the message tells which file was used, as ONE and TWO hold different counts. A
    // good file ends the search (ONE before TWO loads 1), while a refused one costs a warning and
    // the search goes on to the base folder.
    const Case cases[] = {
        {"no file anywhere is silent", NONE, NONE, ""},
        {"working folder", TWO, NONE, "loaded 2 controller mappings from gamecontrollerdb.txt\n"},
        {"working folder first", ONE, TWO, "loaded 1 controller mappings from gamecontrollerdb.txt\n"},
        {"executable's folder", NONE, ONE, "loaded 1 controller mappings from gamecontrollerdb.txt\n"},
        {"an oversized file is refused, then the next one is tried", HUGE, ONE,
         "warning: gamecontrollerdb.txt is larger than 16 MiB - controller mappings not loaded\n"
         "loaded 1 controller mappings from gamecontrollerdb.txt\n"},
        // a FIFO opened for reading would wait for a writer that never comes
        {"a FIFO is refused without opening it, then the next one is tried", FIFO, ONE,
         "warning: cannot read gamecontrollerdb.txt: not a regular file - controller mappings not loaded\n"
         "loaded 1 controller mappings from gamecontrollerdb.txt\n"},
        {"a folder is refused, then the next one is tried", FOLDER, TWO,
         "warning: cannot read gamecontrollerdb.txt: not a regular file - controller mappings not loaded\n"
         "loaded 2 controller mappings from gamecontrollerdb.txt\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        auto put = [&](const std::string &path, File f) {
            if (f == ONE) {
                ASSERT_TRUE(write_file(path, mapping));
            } else if (f == TWO) {
                ASSERT_TRUE(write_file(path, two));
            } else if (f == HUGE) {
                ASSERT_TRUE(write_file(path, mapping));
                // One byte over the limit. The file still begins with a valid mapping, so its size
                // is the only reason to refuse it.
                std::filesystem::resize_file(path, (16u << 20) + 1); // sparse: no 16 MiB written
            } else if (f == FIFO) {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else if (f == FOLDER) {
                ASSERT_TRUE(std::filesystem::create_directory(path));
            }
        };
        const std::string here = dir_.file("gamecontrollerdb.txt");
        std::filesystem::remove(here);
        put(here, c.here);
        put(base.file("gamecontrollerdb.txt"), c.base);
        // A new SDL session and a forgotten start-up are both needed for each case: pads_init
        // reads no mapping file when it is called again within one session.
        SDL_Quit();
        pads_forget();
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0);
        testing::internal::CaptureStderr();
        // If the FIFO were opened after all, the call would block; the alarm signal then ends the
        // process instead of letting the run hang.
        alarm(30);
        EXPECT_EQ(pads_init((base.path + "/").c_str()), SDL_NumJoysticks());
        alarm(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        std::filesystem::remove(here);
    }
}

TEST(PadSelfTest, BrokenMappingsFailTheirChecks)
{
    // Only the A and B entries are exchanged. Y and X stay right, so no check on them may fail.
    const PadButton ab_swapped[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x01}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x02},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x04},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08},
        {SDL_CONTROLLER_BUTTON_A, 0x20},          {SDL_CONTROLLER_BUTTON_Y, 0x10},
        {SDL_CONTROLLER_BUTTON_B, 0x10},          {SDL_CONTROLLER_BUTTON_X, 0x20},
        {SDL_CONTROLLER_BUTTON_BACK, 0x40},       {SDL_CONTROLLER_BUTTON_START, 0x80},
    };
    const PadButton no_start[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x01}, {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x02},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x04},    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x08},
        {SDL_CONTROLLER_BUTTON_A, 0x10},          {SDL_CONTROLLER_BUTTON_Y, 0x10},
        {SDL_CONTROLLER_BUTTON_B, 0x20},          {SDL_CONTROLLER_BUTTON_X, 0x20},
        {SDL_CONTROLLER_BUTTON_BACK, 0x40},
    };
    struct Case {
        const char *what;
        const PadButton *map;
        size_t count;
        // The checks expected to fail, in the order the self-test prints them, since the joined
        // text is compared.
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {"built-in", nullptr, 0, {}},
        {"A and B swapped", ab_swapped, std::size(ab_swapped),
         {"A -> GB A (second controller)", "B -> GB B (second controller)", "--swap-ab: A -> GB B"}},
        {"Start missing", no_start, std::size(no_start), {"Start -> Start (second controller)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the button table the pad code uses; a null map with count 0 stands for the
        // built-in one, which the later call brings back for the tests that follow.
        pads_test_map(c.map, c.count);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = pad_selftest();
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        pads_test_map(nullptr, 0);
        std::string failed;
        for (const std::string &f : c.failed)
            failed += "FAIL " + f + "\n";
        std::string got;
        // Collects each failing line with its line break. The space in the search text keeps the
        // closing "FAILED:" line out.
        for (size_t at = out.find("FAIL "); at != std::string::npos; at = out.find("FAIL ", at + 1))
            got += out.substr(at, out.find('\n', at) + 1 - at);
        EXPECT_EQ(got, failed) << out;
        const std::string summary = c.failed.empty()
                                        ? "ALL PASSED: 0 failure(s)\n"
                                        : "FAILED: " + std::to_string(c.failed.size()) + " failure(s)\n";
        EXPECT_TRUE(out.ends_with(summary)) << out;
        EXPECT_EQ(status, c.failed.empty() ? 0 : 1);
        // With 0 SDL_WasInit returns the mask of all running subsystems, so this covers more than
        // the controllers.
        EXPECT_EQ(SDL_WasInit(0), 0u) << "the self-test shuts SDL down";
    }
}

TEST(PadSelfTest, RunsInsteadOfTheProgramWithoutADisplay)
{
    // Any value switches it on, and no option or ROM is looked at.
    for (const char *setting : {"QD_PAD_SELFTEST=1", "QD_PAD_SELFTEST=", "QD_PAD_SELFTEST=0"}) {
        SCOPED_TRACE(setting);
        TempDir t;
        // A separate process in an empty folder: the option and the ROM name would both be errors
        // if they were looked at, so status 0 shows that the self-test ran before either.
        RunResult r = run_command("cd " + shell_quote(t.path) + " && env -u DISPLAY -u WAYLAND_DISPLAY " +
                                  setting + " " + shell_quote(QD_BINARY) + " --no-such-option missing.gb");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with("PASS two controllers hot-plugged\n")) << r.out;
        EXPECT_TRUE(r.out.ends_with("PASS no stuck buttons after unplug\nALL PASSED: 0 failure(s)\n")) << r.out;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "controller connected: Quendrill virtual pad\n"
                         "controller connected: Quendrill virtual pad\n"
                         "controller disconnected: Quendrill virtual pad\n");
    }
}
