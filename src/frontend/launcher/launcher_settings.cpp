// "launcher.ini": key=value lines, read leniently (clamped, unknown keys
// ignored), written whole when the launcher is left (PLAY, QUIT, Escape, the
// window closed), and then only when it would say something else.
#include "frontend/launcher/launcher_settings.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cheats/stage.h"
#include "frontend/file.h"
#include "frontend/settings_path.h"
#include "frontend/text.h"
#include "os/os.h"

LauncherSettings launcher_settings;

namespace {

constexpr size_t MAX_FILE = 65536;
constexpr size_t MAX_TEXT = 8192;

struct SettingsFile {
    // The file is there but could not be read (too large, unreadable, not a
    // regular file): the defaults stand in for it, and it is never replaced.
    bool unreadable;
    // its bytes as loaded, to leave a file that already says it all alone
    char loaded[MAX_FILE];
    size_t loaded_len;
    bool loaded_any;
    // the settings as the launcher started with them
    char start[MAX_TEXT];
    size_t start_len;
} f;

// Missing or empty, the file holds nothing to lose.
bool present(const char *path)
{
    OsFileInfo st;
    if (!os_stat(path, &st))
        return errno != ENOENT && errno != ENOTDIR; // cannot even tell: keep it
    return !st.is_file || st.size != 0;
}

void parse_mods(LauncherSettings *s, const char *value)
{
    s->mod_count = 0;
    char buf[2048];
    text_copy_cut(buf, sizeof buf, value);
    char *save = nullptr;
    for (char *p = strtok_r(buf, "|", &save); p && s->mod_count < LAUNCHER_MAX_MODS;
         p = strtok_r(nullptr, "|", &save))
        text_copy_cut(s->mods[s->mod_count++], LAUNCHER_MOD_NAME, p);
}

void apply(LauncherSettings *s, const char *key, const char *value)
{
    const int n = atoi(value);
    struct Flag {
        const char *key;
        int *field;
    } const flags[] = {
        {"fullscreen", &s->fullscreen}, {"swap_ab", &s->swap_ab},   {"save", &s->save},
        {"interpreter", &s->interpreter}, {"uncapped", &s->uncapped}, {"dump", &s->dump},
    };
    if (strcmp(key, "rom") == 0)
        text_copy_cut(s->rom, sizeof s->rom, value);
    else if (strcmp(key, "bios") == 0)
        text_copy_cut(s->bios, sizeof s->bios, value);
    else if (strcmp(key, "hardware") == 0)
        s->hardware = n == 1;
    else if (strcmp(key, "view") == 0)
        s->view = n >= 0 && n <= 2 ? n : 0;
    else if (strcmp(key, "scale") == 0)
        s->scale = n >= 0 && n <= 8 ? n : 0;
    else if (strcmp(key, "stage") == 0)
        s->stage = n >= 0 && n < STAGE_COUNT ? n : 0;
    else if (strcmp(key, "mods") == 0)
        parse_mods(s, value);
    else
        for (const Flag &f : flags)
            if (strcmp(key, f.key) == 0)
                *f.field = n != 0;
}

} // namespace

void launcher_settings_defaults(LauncherSettings *s)
{
    *s = {};
    s->save = 1;
}

void launcher_settings_parse(LauncherSettings *s, const char *text)
{
    const char *p = text;
    static char line[MAX_FILE + 1];
    while (*p) {
        size_t len = strcspn(p, "\r\n");
        if (len) {
            // a file holds no longer line; a caller's text is cut to one
            const size_t n = len < MAX_FILE ? len : MAX_FILE;
            memcpy(line, p, n);
            line[n] = '\0';
            if (char *eq = strchr(line, '=')) {
                *eq = '\0';
                apply(s, line, eq + 1);
            }
        }
        p += len;
        p += strspn(p, "\r\n");
    }
}

size_t launcher_settings_format(const LauncherSettings *s, char *buf, size_t size)
{
    char mods[LAUNCHER_MAX_MODS * LAUNCHER_MOD_NAME + 1] = "";
    size_t used = 0;
    for (int i = 0; i < s->mod_count; i++)
        used += (size_t)snprintf(mods + used, sizeof mods - used, "%s%.127s", i ? "|" : "", s->mods[i]);
    int n = snprintf(buf, size,
                     "rom=%s\nbios=%s\nhardware=%d\nview=%d\nscale=%d\nfullscreen=%d\nswap_ab=%d\nsave=%d\n"
                     "interpreter=%d\nuncapped=%d\nmods=%s\ndump=%d\nstage=%d\n",
                     s->rom, s->bios, s->hardware, s->view, s->scale, s->fullscreen, s->swap_ab, s->save,
                     s->interpreter, s->uncapped, mods, s->dump, s->stage);
    return n < 1 || (size_t)n >= size ? 0 : (size_t)n;
}

void launcher_settings_load(void)
{
    launcher_settings_defaults(&launcher_settings);
    f.unreadable = false;
    f.loaded_any = false;
    const char *path = launcher_settings_path();
    if (!path)
        return;
    size_t size = 0;
    uint8_t *data = file_read(path, &size, MAX_FILE);
    if (!data) {
        f.unreadable = *path && present(path);
        if (f.unreadable)
            fprintf(stderr,
                    "warning: cannot read launcher settings %s; using the defaults and leaving the file alone\n", path);
        return;
    }
    char *text = (char *)realloc(data, size + 1);
    if (!text) {
        free(data);
        f.unreadable = true;
        return;
    }
    memcpy(f.loaded, text, size);
    f.loaded_len = size;
    f.loaded_any = true;
    text[size] = '\0';
    launcher_settings_parse(&launcher_settings, text);
    free(text);
}

bool launcher_settings_unreadable(void)
{
    return f.unreadable;
}

void launcher_settings_mark(void)
{
    f.start_len = launcher_settings_format(&launcher_settings, f.start, sizeof f.start);
}

bool launcher_settings_changed(void)
{
    static char now[MAX_TEXT];
    const size_t len = launcher_settings_format(&launcher_settings, now, sizeof now);
    return len != f.start_len || memcmp(now, f.start, len) != 0;
}

void launcher_settings_save_if_changed(void)
{
    if (launcher_settings_changed())
        launcher_settings_save();
}

void launcher_settings_save(void)
{
    const char *path = launcher_settings_path();
    if (!path)
        return;
    if (f.unreadable) {
        fprintf(stderr, "warning: launcher settings %s could not be read, so they are not replaced\n", path);
        return;
    }
    static char text[MAX_TEXT];
    size_t len = launcher_settings_format(&launcher_settings, text, sizeof text);
    if (len == 0)
        return;
    if (f.loaded_any && len == f.loaded_len && memcmp(text, f.loaded, len) == 0)
        return; // the file says exactly this already
    if (!file_write(path, text, len))
        fprintf(stderr, "warning: cannot save launcher settings to %s\n", path);
}
