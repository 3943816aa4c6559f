// Installing for the desktop into a temporary prefix with the real script,
// the installed entry's command line under Xvfb, and --version.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "host_display.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The script takes the folder that holds the built program, not the program itself, so this is
// QD_BINARY without its last path component.
const std::string BUILD_DIR = fs::path(QD_BINARY).parent_path().string();

// Every path under root, relative, with a trailing slash on folders.
std::vector<std::string> tree(const std::string &root)
{
    // Folders are listed as well as files, so a folder left behind empty still shows up when two
    // listings are compared. The root itself is not listed, and a root that does not exist makes
    // the iterator throw.
    std::vector<std::string> out;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    // Directory iteration has no defined order; without the sort, two listings of the same tree
    // could compare unequal.
    std::sort(out.begin(), out.end());
    return out;
}

// args goes to the shell as it is, so callers must quote each path in it themselves; just the
// script's own path is quoted here.
RunResult script(const std::string &args)
{
    return run_command(shell_quote(std::string(QD_SOURCE_DIR) + "/tools/install.sh") + " " + args);
}

TEST(Install, PutsTheProgramWhereTheDesktopFindsItAndUninstallRemovesExactlyThat)
{
    QD_POSIX_ONLY("the desktop install of ./build.sh install");
    TempDir t;
    // a prefix with a space, and files of others that must stay
    const std::string prefix = t.file("my prefix");
    // After this set-up the listing is bin/, share/, share/applications/ and
    // share/applications/other.desktop. The empty bin/ matters: uninstall must keep a folder that
    // was there before, even when removing the program leaves it empty.
    fs::create_directories(prefix + "/share/applications");
    write_file(prefix + "/share/applications/other.desktop", {'x'});
    fs::create_directories(prefix + "/bin");
    const std::vector<std::string> before = tree(prefix);

    RunResult r = script("install " + shell_quote(BUILD_DIR) + " " + shell_quote(prefix));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> want = {
        "bin/quendrill-recomp",
        "share/applications/quendrill-recomp.desktop",
        "share/doc/quendrill-recomp/MODDING.md",
        "share/doc/quendrill-recomp/README.md",
        "share/icons/hicolor/16x16/apps/quendrill-recomp.png",
        "share/icons/hicolor/24x24/apps/quendrill-recomp.png",
        "share/icons/hicolor/32x32/apps/quendrill-recomp.png",
        "share/icons/hicolor/48x48/apps/quendrill-recomp.png",
        "share/icons/hicolor/64x64/apps/quendrill-recomp.png",
        "share/icons/hicolor/128x128/apps/quendrill-recomp.png",
        "share/icons/hicolor/256x256/apps/quendrill-recomp.png",
        "share/quendrill-recomp/installed",
    };
    // This finds missing files but not extra ones. An extra file shows up in the comparison with
    // before, if uninstall leaves it behind.
    for (const std::string &f : want)
        EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f;
    EXPECT_EQ(read_file(prefix + "/bin/quendrill-recomp"), read_file(QD_BINARY));
    EXPECT_NE(fs::status(prefix + "/bin/quendrill-recomp").permissions() & fs::perms::owner_exec, fs::perms::none);

    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string png = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                                std::to_string(size) + "/apps/quendrill-recomp.png";
        int w = 0, h = 0, n = 0;
        // stbi_info reads the size and the channel count from the image's header without decoding
        // the pixels. Four channels means RGBA, so an icon without alpha fails below.
        EXPECT_TRUE(stbi_info(png.c_str(), &w, &h, &n)) << png;
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
        EXPECT_EQ(n, 4) << "the icon has transparent corners";
    }

    const std::string entry = prefix + "/share/applications/quendrill-recomp.desktop";
    RunResult v = run_command("desktop-file-validate " + shell_quote(entry));
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    const std::string text = read_text(entry);
    // The Exec line is checked in two pieces because the temporary prefix between them differs
    // from run to run. The quote before %f shows that the program's path is quoted, which the
    // space in "my prefix" requires, and that %f stands outside the quotes.
    for (const char *line : {"Exec=\"" , "bin/quendrill-recomp\" %f\n", "Icon=quendrill-recomp\n",
                             "Categories=Game;Emulator;\n", "MimeType=application/x-gameboy-rom;\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // a second install updates in place and still removes cleanly
    r = script("install " + shell_quote(BUILD_DIR) + " " + shell_quote(prefix));
    ASSERT_EQ(r.status, 0) << r.err;
    r = script("uninstall " + shell_quote(prefix));
    ASSERT_EQ(r.status, 0) << r.err;
    // Equality works both ways: a leftover of the install fails it, and so does the loss of
    // other.desktop or of the empty bin/.
    EXPECT_EQ(tree(prefix), before);

    // The prefix still exists here, with the other program's file in it, but no longer holds an
    // installation. That has to be an error with a message, not a silent success.
    r = script("uninstall " + shell_quote(prefix));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("nothing of this program is installed in"), std::string::npos) << r.err;
}

TEST(Install, AnInstallIntoANewFolderIsUndoneWhole)
{
    QD_POSIX_ONLY("the desktop install of ./build.sh install");
    TempDir t;
    // Neither new nor new/deeper exists yet, so the install has to create the prefix and its
    // parent.
    const std::string prefix = t.file("new/deeper");
    ASSERT_EQ(script("install " + shell_quote(BUILD_DIR) + " " + shell_quote(prefix)).status, 0);
    ASSERT_EQ(script("uninstall " + shell_quote(prefix)).status, 0);
    // The listing starts above the prefix to show how far the removal goes: new/deeper is gone,
    // while its parent new/ stays.
    EXPECT_EQ(tree(t.path), std::vector<std::string>{"new/"})
        << "the folders install made in the prefix are gone, the prefix too";
}

TEST(Install, AListThatNamesFilesOutsideThePrefixRemovesNothing)
{
    QD_POSIX_ONLY("the desktop install of ./build.sh install");
    TempDir t;
    const std::string prefix = t.file("p");
    ASSERT_EQ(script("install " + shell_quote(BUILD_DIR) + " " + shell_quote(prefix)).status, 0);
    const std::string outside = t.file("precious");
    write_file(outside, {'k'});
    const std::string list = prefix + "/share/quendrill-recomp/installed";
    // The lambda is an argument, so the old list is read in full before write_file replaces it.
    // The foreign path comes after the genuine entries: a script that deleted while reading would
    // have removed the program before reaching it, which the last check would notice.
    write_file(list, [&] {
        std::string s = read_text(list) + "f " + outside + "\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    RunResult r = script("uninstall " + shell_quote(prefix));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("not ours to remove"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(prefix + "/bin/quendrill-recomp")) << "nothing is removed on a bad list";
}

// The entry's Exec line, started as a desktop would without a file, opens
// the launcher.
TEST(Install, TheMenuEntryOpensTheLauncher)
{
    QD_POSIX_ONLY("the desktop install of ./build.sh install");
    XServer server;
    ASSERT_TRUE(server.ok()) << "cannot start Xvfb";
    TempDir t;
    const std::string prefix = t.file("p");
    ASSERT_EQ(script("install " + shell_quote(BUILD_DIR) + " " + shell_quote(prefix)).status, 0);
    std::string exec;
    for (const std::string &line : split_lines(read_text(prefix + "/share/applications/quendrill-recomp.desktop")))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    ASSERT_NE(exec.find(" %f"), std::string::npos) << exec;
    exec.erase(exec.find(" %f")); // no file given
    const std::string shot = t.file("shot.ppm");
    // exec is not quoted again, because the entry already quotes the program's path. Nothing is
    // put between server.env() and the next variable, so that text has to end in a space. If the
    // launcher does not close by itself, timeout ends it after 60 seconds and the status is not 0.
    RunResult r = run_command("cd " + shell_quote(t.path) + " && " + server.env() +
                              "QD_LAUNCHER_CONFIG=" + shell_quote(t.file("launcher.ini")) +
                              " QD_LAUNCHER_KEYS=down QD_LAUNCHER_SHOT=" + shell_quote(shot) + " timeout 60 " + exec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(read_ppm(shot).w, 0) << "the launcher drew its screen";
}

TEST(Version, OneLineWithTheVersionTheRomAndTheCommit)
{
    RunResult r = run_command(shell_quote(QD_BINARY) + " --version");
    EXPECT_EQ(r.status, 0);
    char rom[40];
    // The longer text takes 15 characters, 8 hex digits and the terminator, 24 of the 40 bytes.
    // %08X keeps leading zeros, so the length does not depend on the CRC.
    if (QD_ROM_CRC32)
        snprintf(rom, sizeof rom, "for ROM CRC-32 %08X", (unsigned)QD_ROM_CRC32);
    else
        snprintf(rom, sizeof rom, "no ROM");
    std::string version = read_text(std::string(QD_SOURCE_DIR) + "/VERSION");
    // VERSION must contain a line feed: without one, find gives npos and erase throws.
    version.erase(version.find('\n'));
    const std::string head = "quendrill-recomp " + version + " (" + rom + "), commit ";
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The head and the line feed alone make head.size() + 1 characters, so anything longer has at
    // least one character of commit text.
    EXPECT_GT(r.out.size(), head.size() + 1) << "a commit (or \"unknown\") follows";
    EXPECT_EQ(r.err, "");

    // The help text is looked for on standard error, whereas the version line above has to come on
    // standard output with nothing on standard error.
    RunResult help = run_command(shell_quote(QD_BINARY) + " --help");
    EXPECT_NE(help.err.find("--version"), std::string::npos) << help.err;
}

} // namespace
