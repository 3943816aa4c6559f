/*
 * Splits a text buffer in place into key and value strings and hands each pair to a callback. The
 * strings point into the buffer, which ini_read frees after parsing, so a callback must copy what
 * it keeps.
 */
#include "mods/ini.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "frontend/file.h"

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Writes the terminator over "=" or the line break, or at text[len] for an unfinished last line,
// so the buffer needs one spare byte.
char *trim(char *s, char *end)
{
    while (s < end && blank(*s))
        s++;
    while (end > s && blank(end[-1]))
        end--;
    *end = 0;
    return s;
}

} // namespace

void ini_parse(char *text, size_t len, IniPairFn fn, void *user)
{
    size_t i = 0;
    while (i < len) {
        size_t start = i;
        while (i < len && text[i] != '\r' && text[i] != '\n')
            i++;
        char *line = text + start, *end = text + i;
        i++; // past the line break (or the end)
        if (line == end || *line == '#' || *line == ';' || *line == '[')
            continue;
        char *eq = (char *)memchr(line, '=', (size_t)(end - line));
        if (!eq)
            continue;
        char *key = trim(line, eq);
        char *value = trim(eq + 1, end);
        fn(key, value, user);
    }
}

bool ini_read(const char *path, IniPairFn fn, void *user)
{
    size_t size = 0;
    uint8_t *data = file_read(path, &size, 1024 * 1024);
    if (!data)
        return false;
    // Makes room for that spare byte.
    char *text = (char *)realloc(data, size + 1);
    if (!text) {
        free(data);
        return false;
    }
    text[size] = 0;
    ini_parse(text, size, fn, user);
    free(text);
    return true;
}

bool ini_key_is(const char *key, const char *name)
{
    return SDL_strcasecmp(key, name) == 0;
}
