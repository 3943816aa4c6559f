// Machine snapshots: every module's part of the machine in one blob, the form
// that save states and rewind share. Each module gives a pair:
//   size_t X_state_save(uint8_t *out)   writes its part and returns its size
//                                       (with out null, only the size);
//   bool X_state_load(const uint8_t *in, size_t n, bool apply)
//                                       false when the bytes cannot be its
//                                       part; with apply, takes them.
// Pointers are never saved: what they point at is named instead (an offset,
// a recording's name), and what belongs to the host (the image, the sample
// rate, the BIOS) stays as the running program has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// The snapshot's size now (it varies with the samples not yet taken).
size_t snapshot_size(void);
// Writes the snapshot; returns its size, or 0 when cap is too small.
size_t snapshot_take(uint8_t *out, size_t cap);

enum SnapshotCheck {
    SNAPSHOT_OK,
    SNAPSHOT_LAYOUT,  // parts of another build's machine
    SNAPSHOT_INVALID, // a part holds values this machine cannot have
};
// Checks every part, then, only when all are good, applies them.
SnapshotCheck snapshot_apply(const uint8_t *in, size_t n);

// A part that is one plain record, or its first n bytes: copied out whole.
inline size_t state_copy_out(uint8_t *out, const void *record, size_t n)
{
    if (out)
        memcpy(out, record, n);
    return n;
}

// The bytes at these offsets of a part are bools: 0 or 1, nothing else.
inline bool state_bools_ok(const uint8_t *in, std::initializer_list<size_t> offsets)
{
    for (size_t at : offsets)
        if (in[at] > 1)
            return false;
    return true;
}

// Sequential copies for the parts made of several pieces.
struct StateOut {
    uint8_t *p; // null: only count
    size_t n;
    void put(const void *src, size_t len)
    {
        if (p)
            memcpy(p + n, src, len);
        n += len;
    }
};

struct StateIn {
    const uint8_t *p;
    size_t n;
    void get(void *dst, size_t len)
    {
        memcpy(dst, p + n, len);
        n += len;
    }
};
