/* The items of the layout probe that every compiled form of the generated
 * code carries and the host compares with its own values: sizes and offsets
 * of the records both sides touch. Shared by the host, the TinyCC prelude
 * (as text) and the optimising tier's prelude; common subset of C and C++. */
#ifndef LAYOUT_PROBE_H
#define LAYOUT_PROBE_H

#define QD_LAYOUT_ITEMS(X)                                                                                             \
    X(0, sizeof(Gb))                                                                                                   \
    X(1, offsetof(Gb, cpu))                                                                                            \
    X(2, offsetof(Gb, rom_bank))                                                                                       \
    X(3, offsetof(Gb, io))                                                                                             \
    X(4, offsetof(Gb, ie))                                                                                             \
    X(5, offsetof(Gb, cycles))                                                                                         \
    X(6, sizeof(Cpu))                                                                                                  \
    X(7, sizeof(GbClock))                                                                                              \
    X(8, offsetof(GbClock, limit))
#define QD_LAYOUT_COUNT 9

#endif
