// The optimising tier: the generated units, a prelude that inlines the
// helpers, the check and the memory paths, the system's C compiler in
// parallel processes at low priority, one shared object per key in the cache
// folder, loaded after its content hash and its layout probe are checked.
// Linux only: elsewhere there is no tier and TinyCC's code stays.
#include "runtime/optimise.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "frontend/file.h"
#include "runtime/native.h"

// The exact text of the headers the prelude includes, embedded at build time.
extern const char qd_gb_h_text[];
extern const char qd_cpu_ops_h_text[];
extern const char qd_layout_probe_h_text[];
extern const char qd_optimise_prelude_h_text[];

namespace {

// Changes with the object's trailer or the way units are named and probed.
constexpr uint32_t FORMAT_VERSION = 1;
const char MAGIC[8] = {'Q', 'D', 'O', 'P', 'T', 'S', 'O', '1'};

// After the object's bytes in the cache file: what it is and what it holds.
struct Trailer {
    char magic[8];
    uint64_t object_size;
    uint64_t object_hash; // hash_bytes of the object's bytes
    uint64_t key;
    uint32_t units;
    uint32_t version;
};

// Cached objects kept per image (the newest by use), and the largest read.
constexpr size_t KEEP_PER_IMAGE = 3;
constexpr size_t OBJECT_MAX = (size_t)512 << 20;

// -O2's time grows faster than the function (gcc: 5.6 ms per label at 479
// labels, 8.1 ms at 1,037; clang 3.4 and 4.5 ms): larger functions get -O1
// (2 ms per label at 1,037). -O1 grows too (7 and 10 ms per label at 2,049)
// and so does the memory (650 MB there): the largest are left to TinyCC.
// They are rarely code that runs much: walks through padding (0xFF is rst
// 38h, which returns) form thousands of labels.
constexpr uint32_t O1_LABELS = 400;
constexpr uint32_t MAX_LABELS = 1200;
// A unit should be worth a compiler process: about 0.3 s of work.
constexpr uint64_t UNIT_COST_MIN = 150;

const char *const COMMON_FLAGS[] = {"-fPIC", "-w", "-nostdinc", "-fno-asynchronous-unwind-tables", "-fno-plt"};
const char *const LINK_FLAGS[] = {"-shared", "-nostdlib"};

struct Compiler {
    bool probed;
    bool found;
    std::string path;    // as found on PATH
    std::string name;    // gcc or clang
    std::string version; // first line of --version, and the resolved path
};

// A build in its own thread (optimise_start); the main thread owns it
// between start and take.
struct Background {
    bool active;
    SDL_Thread *thread;
    std::atomic<bool> done;
    const uint8_t *image;
    size_t image_size;
    GenOutput gen;
    bool ok;
    OptCode code;
};

struct Optimise {
    bool env_read;
    OptimiseMode mode;
    long frame;
    std::string cache_dir; // empty: none
    std::string search_path;
    bool perf_map;
    Compiler cc;
    std::mutex child_lock; // guards child and stopping against the exit hook
    pid_t child;           // the running build's supervisor (its process group)
    bool stopping;
    bool exit_hook;
    Background bg;
} tier;

// Unused where the tier is off.
using Clock = std::chrono::steady_clock;

[[maybe_unused]] double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

[[maybe_unused]] uint64_t hash_text(uint64_t h, const char *s)
{
    return fnv64(h, reinterpret_cast<const uint8_t *>(s), strlen(s) + 1);
}

// For megabytes (the object, the generated text) at every start: four
// lanes of 8-byte words, each multiplied and folded, then fnv64 over the
// lanes and the tail. Catches damage, not forgery.
[[maybe_unused]] uint64_t hash_bytes(uint64_t h, const uint8_t *p, size_t n)
{
    const uint64_t K = 0x9E3779B97F4A7C15ull;
    uint64_t lane[4] = {h, h ^ K, h + K, h - K};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; l++) {
            uint64_t w;
            memcpy(&w, p + i + 8 * l, 8);
            lane[l] = (lane[l] ^ w) * K;
            lane[l] ^= lane[l] >> 29;
        }
    h = fnv64(h, reinterpret_cast<const uint8_t *>(lane), sizeof lane);
    return fnv64(h, p + i, n - i);
}

void read_env(void)
{
    if (tier.env_read)
        return;
    tier.env_read = true;
    tier.mode = OPTIMISE_BACKGROUND;
    tier.frame = 0;
    if (const char *m = getenv("QD_OPTIMISE")) {
        char *end = nullptr;
        const long n = strtol(m, &end, 10);
        if (!strcmp(m, "off"))
            tier.mode = OPTIMISE_OFF;
        else if (!strcmp(m, "wait"))
            tier.mode = OPTIMISE_WAIT;
        else if (*m && end && !*end && n > 0) {
            tier.mode = OPTIMISE_AT_FRAME;
            tier.frame = n;
        }
    }
    // The XDG rule: only an absolute path counts.
    const char *xdg = getenv("XDG_CACHE_HOME"), *home = getenv("HOME");
    if (xdg && xdg[0] == '/')
        tier.cache_dir = std::string(xdg) + "/quendrill-recomp";
    else if (home && home[0] == '/')
        tier.cache_dir = std::string(home) + "/.cache/quendrill-recomp";
    tier.perf_map = getenv("QD_PERF_MAP") != nullptr;
    const char *path = getenv("PATH");
    tier.search_path = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

#ifdef __linux__

const char NOTE_TAIL[] = " - staying on TinyCC's code";

// ---- processes -------------------------------------------------------------

// A child that runs argv[0] with the argument vector, output to out_fd.
// Between fork and exec only async-signal-safe calls: the program has
// other threads.
pid_t spawn(const char *const *argv, int out_fd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (out_fd >= 0) {
        dup2(out_fd, 1);
        dup2(out_fd, 2);
    }
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(127);
}

// Runs a program and keeps the first line of its standard output.
bool first_output_line(const char *const *argv, std::string *line)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = spawn(argv, fds[1]);
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (pid > 0 && (n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *line = out.substr(0, out.find('\n'));
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !line->empty();
}

bool executable(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// gcc when it is on PATH, else clang; once per run. gcc's code for these
// units runs faster (instructions, steady state, against the interpreter's:
// cpu_bound 3.1x and 2.6x, Tobu Tobu Girl with all its code known 1.28x and
// 1.22x), and with -O1 for the large functions it builds about as fast.
const Compiler &compiler(void)
{
    Compiler &c = tier.cc;
    if (c.probed)
        return c;
    c.probed = true;
    for (const char *name : {"gcc", "clang"}) {
        size_t from = 0;
        while (from <= tier.search_path.size() && !c.found) {
            size_t colon = tier.search_path.find(':', from);
            if (colon == std::string::npos)
                colon = tier.search_path.size();
            std::string dir = tier.search_path.substr(from, colon - from);
            from = colon + 1;
            const std::string path = (dir.empty() ? "." : dir) + "/" + name;
            if (!executable(path))
                continue;
            const char *argv[] = {path.c_str(), "--version", nullptr};
            std::string line;
            if (!first_output_line(argv, &line))
                continue;
            char real[PATH_MAX];
            c.found = true;
            c.path = path;
            c.name = name;
            c.version = line + " (" + (realpath(path.c_str(), real) ? real : path.c_str()) + ")";
        }
        if (c.found)
            break;
    }
    return c;
}

unsigned jobs(void)
{
    cpu_set_t set;
    long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    return (unsigned)std::max(1L, cores - 1);
}

// ---- key and cache ---------------------------------------------------------

std::vector<uint32_t> label_counts(const GenOutput *gen)
{
    std::vector<uint32_t> labels(gen->function_count, 0);
    for (size_t i = 0; i < gen->label_count; i++)
        labels[gen->labels[i].function]++;
    return labels;
}

std::string flags_text(void)
{
    std::string s;
    for (const char *f : COMMON_FLAGS)
        s += std::string(f) + " ";
    for (const char *f : LINK_FLAGS)
        s += std::string(f) + " ";
    return s + "-O2, -O1 above " + std::to_string(O1_LABELS) + " labels, none above " + std::to_string(MAX_LABELS);
}

// cpu_ops.h with the prelude's state as every helper's first parameter: a
// line "static inline T name(args)" defines qd_f_name(QdState *qd_s, args),
// and a macro name(...) ahead of them all passes qd_s on, from the helpers'
// bodies and from the generated code alike.
std::string state_cpu_ops(const char *text)
{
    std::string names, body;
    const char PREFIX[] = "static inline ";
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        std::string l(line, end ? (size_t)(end - line) : strlen(line));
        line = end ? end + 1 : line + l.size();
        const size_t open = l.find('(');
        if (l.rfind(PREFIX, 0) == 0 && open != std::string::npos && l.back() == ')') {
            size_t at = open;
            while (at > 0 && (isalnum((unsigned char)l[at - 1]) || l[at - 1] == '_'))
                at--;
            const std::string name = l.substr(at, open - at);
            const std::string args = l.substr(open + 1, l.size() - open - 2);
            l = l.substr(0, at) + "qd_f_" + name + "(QdState *qd_s" + (args == "void" ? "" : ", " + args) + ")";
            names += "#define " + name + "(...) qd_f_" + name + "(qd_s, ##__VA_ARGS__)\n";
        }
        body += l + "\n";
    }
    return names + "#line 1 \"cpu_ops.h\"\n" + body;
}

// The headers the units include, as written beside them.
std::vector<std::pair<const char *, std::string>> prelude_files(void)
{
    return {{"gb.h", qd_gb_h_text},
            {"cpu_ops.h", state_cpu_ops(qd_cpu_ops_h_text)},
            {"layout_probe.h", qd_layout_probe_h_text},
            {"optimise_prelude.h", qd_optimise_prelude_h_text}};
}

uint64_t prelude_hash(void)
{
    uint64_t h = FNV64_BASIS;
    for (const auto &f : prelude_files()) {
        h = hash_text(h, f.first);
        h = hash_text(h, f.second.c_str());
    }
    return h;
}

// The generated units: their text and which functions they define.
uint64_t units_hash(const GenOutput *gen)
{
    uint64_t h = hash_bytes(FNV64_BASIS, reinterpret_cast<const uint8_t *>(gen->text), gen->text_len);
    for (uint32_t i = 0; i < gen->function_count; i++) {
        const uint8_t at[4] = {(uint8_t)gen->functions[i].bank, (uint8_t)(gen->functions[i].bank >> 8),
                               (uint8_t)gen->functions[i].addr, (uint8_t)(gen->functions[i].addr >> 8)};
        h = fnv64(h, at, sizeof at);
    }
    return h;
}

struct Key {
    uint64_t value;
    std::string image_prefix; // "CRC-SIZE-": every cached object of the image
    std::string file;         // the object's path
};

Key make_key(const uint8_t *image, size_t image_size, const GenOutput *gen, const Compiler &cc)
{
    char prefix[64];
    snprintf(prefix, sizeof prefix, "%08X-%zu-", crc32(image, image_size), image_size);
    char text[160];
    snprintf(text, sizeof text, "format %u\nimage %s\nunits %016llx\nprelude %016llx\n", FORMAT_VERSION, prefix,
             (unsigned long long)units_hash(gen), (unsigned long long)prelude_hash());
    uint64_t h = hash_text(FNV64_BASIS, text);
    h = hash_text(h, cc.version.c_str());
    h = hash_text(h, flags_text().c_str());
    char name[32];
    snprintf(name, sizeof name, "%016llx.so", (unsigned long long)h);
    return Key{h, prefix, tier.cache_dir + "/" + prefix + name};
}

bool cache_ready(void)
{
    if (tier.cache_dir.empty())
        return false;
    dir_create(tier.cache_dir.c_str());
    struct stat st;
    return stat(tier.cache_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_tree(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Keeps the image's newest few objects; drops what interrupted builds and
// writes left behind (hidden names, a day old).
void bound_cache(const Key &key)
{
    DIR *d = opendir(tier.cache_dir.c_str());
    if (!d)
        return;
    std::vector<std::pair<struct timespec, std::string>> mine;
    const time_t now = time(nullptr);
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name, path = tier.cache_dir + "/" + name;
        struct stat st;
        if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0)
            continue;
        const bool stale = now - st.st_mtime > 24 * 3600;
        if (name.rfind(".build-", 0) == 0 && S_ISDIR(st.st_mode) && stale) {
            remove_tree(path);
        } else if (name.rfind("." + key.image_prefix, 0) == 0 && S_ISREG(st.st_mode) && stale) {
            unlink(path.c_str());
        } else if (name.rfind(key.image_prefix, 0) == 0 && name.size() > 3 &&
                   name.compare(name.size() - 3, 3, ".so") == 0 && S_ISREG(st.st_mode)) {
            mine.emplace_back(st.st_mtim, path);
        }
    }
    closedir(d);
    std::sort(mine.begin(), mine.end(), [](const auto &a, const auto &b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    for (size_t i = KEEP_PER_IMAGE; i < mine.size(); i++)
        unlink(mine[i].second.c_str());
}

// ---- loading ---------------------------------------------------------------

void note(const char *what, const char *detail)
{
    if (detail && *detail)
        fprintf(stderr, "note: %s (%s)%s\n", what, detail, NOTE_TAIL);
    else
        fprintf(stderr, "note: %s%s\n", what, NOTE_TAIL);
}

// The object comes from memory that was checked, not from the file again;
// except for QD_PERF_MAP, as profilers read the symbols from the file.
void *open_object(const uint8_t *bytes, size_t size, const std::string &file)
{
    const int fd = tier.perf_map ? -1 : memfd_create("quendrill-optimised", MFD_CLOEXEC);
    if (fd < 0)
        return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    void *h = nullptr;
    if (done == size) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    close(fd);
    return h;
}

// One pointer per function, null for those too large to be built.
GenFn *find_functions(void *h, const GenOutput *gen)
{
    const std::vector<uint32_t> labels = label_counts(gen);
    GenFn *fns = static_cast<GenFn *>(calloc(gen->function_count ? gen->function_count : 1, sizeof(GenFn)));
    for (uint32_t i = 0; fns && i < gen->function_count; i++) {
        if (labels[i] > MAX_LABELS)
            continue;
        char name[16];
        native_fn_name(name, gen->functions[i].bank, gen->functions[i].addr);
        void *sym = dlsym(h, name);
        if (!sym) {
            free(fns);
            return nullptr;
        }
        memcpy(&fns[i], &sym, sizeof(GenFn));
    }
    return fns;
}

bool load_object(const uint8_t *bytes, size_t size, uint32_t units, const std::string &file, const GenOutput *gen,
                 OptCode *out)
{
    void *h = open_object(bytes, size, file);
    if (!h) {
        note("cannot load the optimised code", dlerror());
        return false;
    }
    for (uint32_t u = 0; u < units; u++) {
        char name[32];
        snprintf(name, sizeof name, "qd_layout_%u", u);
        void *sym = dlsym(h, name);
        size_t (*probe)(int) = nullptr;
        if (sym)
            memcpy(&probe, &sym, sizeof probe);
        if (!probe || !native_layout_matches(probe)) {
            dlclose(h);
            note("the optimised code does not match this program", nullptr);
            return false;
        }
    }
    GenFn *fns = find_functions(h, gen);
    if (!fns) {
        dlclose(h);
        note("the optimised code lacks a function", nullptr);
        return false;
    }
    *out = OptCode{h, fns, gen->function_count};
    return true;
}

// A miss unless the file is this key's object, whole.
bool load_file(const Key &key, const GenOutput *gen, OptCode *out)
{
    size_t size = 0;
    uint8_t *data = file_read(key.file.c_str(), &size, OBJECT_MAX);
    if (!data)
        return false;
    Trailer t;
    bool whole = size > sizeof t;
    if (whole)
        memcpy(&t, data + size - sizeof t, sizeof t);
    whole = whole && !memcmp(t.magic, MAGIC, sizeof MAGIC) && t.object_size == size - sizeof t &&
            hash_bytes(FNV64_BASIS, data, t.object_size) == t.object_hash && t.units > 0;
    bool ok = false;
    if (!whole) {
        fprintf(stderr, "note: %s is damaged - building it again\n", key.file.c_str());
        unlink(key.file.c_str());
    } else if (t.key != key.value || t.version != FORMAT_VERSION) {
        fprintf(stderr, "note: %s is not this program's optimised code - building it again\n", key.file.c_str());
    } else {
        ok = load_object(data, t.object_size, t.units, key.file, gen, out);
        if (ok)
            utimensat(AT_FDCWD, key.file.c_str(), nullptr, 0); // newest by use
    }
    free(data);
    return ok;
}

// ---- building --------------------------------------------------------------

struct Unit {
    std::vector<uint32_t> functions;
    uint64_t cost;
    bool o1;
};

// Functions in ROM order into units of about equal cost, -O1 and -O2 apart,
// the costliest first: more units than jobs, so that they even out.
std::vector<Unit> plan_units(const GenOutput *gen, unsigned job_count)
{
    const std::vector<uint32_t> labels = label_counts(gen);
    uint64_t total = 0;
    for (uint32_t n : labels)
        total += n > MAX_LABELS ? 0 : n > O1_LABELS ? n : 2 * (uint64_t)n;
    const uint64_t target = std::max<uint64_t>(UNIT_COST_MIN, total / (2 * job_count) + 1);
    std::vector<Unit> units;
    Unit open[2] = {{{}, 0, false}, {{}, 0, true}};
    for (uint32_t f = 0; f < gen->function_count; f++) {
        if (labels[f] > MAX_LABELS)
            continue;
        const bool o1 = labels[f] > O1_LABELS;
        Unit &u = open[o1];
        u.functions.push_back(f);
        u.cost += o1 ? labels[f] : 2 * (uint64_t)labels[f];
        if (u.cost >= target) {
            units.push_back(std::move(u));
            u = Unit{{}, 0, o1};
        }
    }
    for (Unit &u : open)
        if (!u.functions.empty())
            units.push_back(std::move(u));
    std::stable_sort(units.begin(), units.end(), [](const Unit &a, const Unit &b) { return a.cost > b.cost; });
    return units;
}

bool write_text(const std::string &path, const std::string &text)
{
    return file_write(path.c_str(), text.data(), text.size());
}

struct Plan {
    std::string dir;
    std::vector<std::vector<std::string>> args; // per unit, then the link
    std::string log;
};

bool write_sources(const GenOutput *gen, const std::vector<Unit> &units, const Compiler &cc, Plan *p)
{
    for (const auto &h : prelude_files())
        if (!write_text(p->dir + "/" + h.first, h.second))
            return false;
    std::vector<std::string> link = {cc.path};
    link.insert(link.end(), std::begin(LINK_FLAGS), std::end(LINK_FLAGS));
    link.insert(link.end(), {"-o", p->dir + "/out.so"});
    for (size_t u = 0; u < units.size(); u++) {
        std::string text = "#define QD_UNIT " + std::to_string(u) + "\n#include \"optimise_prelude.h\"\n";
        for (uint32_t f : units[u].functions)
            text.append(gen->text + gen->functions[f].text_offset, gen->functions[f].text_length);
        const std::string base = p->dir + "/u" + std::to_string(u);
        if (!write_text(base + ".c", text))
            return false;
        std::vector<std::string> a = {cc.path, "-c", units[u].o1 ? "-O1" : "-O2"};
        a.insert(a.end(), std::begin(COMMON_FLAGS), std::end(COMMON_FLAGS));
        a.insert(a.end(), {"-o", base + ".o", base + ".c"});
        p->args.push_back(std::move(a));
        link.push_back(base + ".o");
    }
    p->args.push_back(std::move(link));
    return true;
}

// The supervisor: a child of its own process group (so one kill ends every
// compiler), at the lowest priority, that runs the units `jobs` at a time and
// then the link. Exit status 0 when all of them succeeded; after a failure
// the others are ended. Only async-signal-safe calls, on argument vectors and
// room made before the fork.
[[noreturn]] void supervise(const std::vector<std::vector<const char *>> &argv, pid_t *running, unsigned job_count,
                            int log_fd, pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpriority(PRIO_PROCESS, 0, 19);
    const size_t units = argv.size() - 1;
    size_t next = 0, count = 0;
    bool failed = false;
    for (;;) {
        while (!failed && next < units && count < job_count) {
            const pid_t pid = spawn(argv[next++].data(), log_fd);
            if (pid < 0)
                failed = true;
            else
                running[count++] = pid;
        }
        if (count == 0)
            break;
        int status;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            _exit(2);
        }
        for (size_t i = 0; i < count; i++)
            if (running[i] == done)
                running[i] = running[--count];
        if (!failed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
            failed = true;
            for (size_t i = 0; i < count; i++)
                kill(running[i], SIGKILL);
        }
    }
    if (failed)
        _exit(3);
    const pid_t link = spawn(argv[units].data(), log_fd);
    int status = 0;
    while (link > 0 && waitpid(link, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(link > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4);
}

struct RunResult {
    bool ok;
    bool stopped;   // ended by optimise_stop
    double cpu;     // seconds of CPU, compilers included
};

RunResult run_plan(const Plan &p, unsigned job_count)
{
    RunResult r{false, false, 0};
    std::vector<std::vector<const char *>> argv;
    for (const auto &a : p.args) {
        std::vector<const char *> v;
        for (const std::string &s : a)
            v.push_back(s.c_str());
        v.push_back(nullptr);
        argv.push_back(std::move(v));
    }
    const int log_fd = open(p.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0)
        return r;
    const pid_t parent = getpid();
    std::vector<pid_t> running(job_count);
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(tier.child_lock);
        if (tier.stopping) {
            close(log_fd);
            r.stopped = true;
            return r;
        }
        pid = fork();
        if (pid == 0)
            supervise(argv, running.data(), job_count, log_fd, parent);
        if (pid > 0) {
            setpgid(pid, pid);
            tier.child = pid;
        }
    }
    close(log_fd);
    if (pid < 0)
        return r;
    // Waited for without reaping, so that the process group cannot be
    // another one's by the time the exit hook kills it.
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> g(tier.child_lock);
    int status = 0;
    struct rusage ru = {};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    tier.child = 0;
    r.stopped = tier.stopping;
    r.ok = !r.stopped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpu = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    return r;
}

// The compiler's first complaint, for the note.
std::string first_log_line(const std::string &log)
{
    size_t size = 0;
    uint8_t *data = file_read(log.c_str(), &size, 1 << 20);
    std::string s = data ? std::string(reinterpret_cast<char *>(data), size) : "";
    free(data);
    s = s.substr(0, s.find('\n'));
    if (s.size() > 200)
        s = s.substr(0, 200) + "...";
    return s;
}

// The object with its trailer, into the cache in one step.
bool store_object(const Key &key, const uint8_t *object, size_t size, uint32_t units)
{
    Trailer t;
    memcpy(t.magic, MAGIC, sizeof MAGIC);
    t.object_size = size;
    t.object_hash = hash_bytes(FNV64_BASIS, object, size);
    t.key = key.value;
    t.units = units;
    t.version = FORMAT_VERSION;
    std::vector<uint8_t> file(object, object + size);
    const uint8_t *tb = reinterpret_cast<const uint8_t *>(&t);
    file.insert(file.end(), tb, tb + sizeof t);
    return file_write(key.file.c_str(), file.data(), file.size());
}

bool build(const uint8_t *image, size_t image_size, const GenOutput *gen, OptCode *out)
{
    const Clock::time_point start = Clock::now();
    const Compiler &cc = compiler();
    if (!cc.found) {
        note("no C compiler (gcc or clang) for the optimised code", nullptr);
        return false;
    }
    if (!cache_ready()) {
        note("no cache folder for the optimised code", tier.cache_dir.c_str());
        return false;
    }
    const Key key = make_key(image, image_size, gen, cc);
    Plan p;
    std::string tmpl = tier.cache_dir + "/.build-XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        note("cannot build the optimised code", strerror(errno));
        return false;
    }
    p.dir = tmpl;
    p.log = p.dir + "/log";
    const unsigned job_count = jobs();
    const std::vector<Unit> units = plan_units(gen, job_count);
    bool ok = false;
    if (units.empty()) {
        // nothing the tier would build
    } else if (!write_sources(gen, units, cc, &p)) {
        note("cannot write the optimised code's sources", strerror(errno));
    } else {
        const RunResult r = run_plan(p, job_count);
        size_t size = 0;
        uint8_t *object = r.ok ? file_read((p.dir + "/out.so").c_str(), &size, OBJECT_MAX) : nullptr;
        if (r.stopped) {
            // the program is ending: nothing to say
        } else if (!object) {
            const std::string why = first_log_line(p.log);
            note((cc.name + " failed on the optimised code").c_str(), why.c_str());
        } else {
            if (!store_object(key, object, size, (uint32_t)units.size()))
                fprintf(stderr, "note: cannot keep the optimised code in %s (%s)\n", key.file.c_str(),
                        strerror(errno));
            bound_cache(key);
            ok = load_object(object, size, (uint32_t)units.size(), key.file, gen, out);
            if (ok)
                fprintf(stderr,
                        "optimised %zu instructions into %u functions in %.2f s (%s, %zu units on %u jobs, %.2f s "
                        "of CPU)\n",
                        gen->insn_count, gen->function_count, seconds(start, Clock::now()), cc.name.c_str(),
                        units.size(), job_count, r.cpu);
        }
        free(object);
    }
    remove_tree(p.dir);
    return ok;
}

int background_main(void *)
{
    Background &b = tier.bg;
    b.ok = optimise_load_cached(b.image, b.image_size, &b.gen, &b.code) ||
           build(b.image, b.image_size, &b.gen, &b.code);
    b.done.store(true, std::memory_order_release);
    return 0;
}

void background_join(void)
{
    if (!tier.bg.active)
        return;
    if (tier.bg.thread)
        SDL_WaitThread(tier.bg.thread, nullptr);
    tier.bg.thread = nullptr;
    tier.bg.active = false;
    tier.bg.image = nullptr;
    gen_output_free(&tier.bg.gen);
    tier.bg.done.store(false, std::memory_order_relaxed);
}

void stop_children(void)
{
    std::lock_guard<std::mutex> g(tier.child_lock);
    tier.stopping = true;
    if (tier.child > 0)
        kill(-tier.child, SIGKILL);
}

// exit() comes from inside the game: the compilers end with the program,
// and the build's thread is waited for, so that nothing is torn down under it.
void at_exit(void)
{
    stop_children();
    background_join();
    if (tier.bg.ok)
        free(tier.bg.code.functions); // never ran; its object stays mapped
}

#endif

} // namespace

bool optimise_complete(const OptCode *code)
{
    for (uint32_t i = 0; i < code->function_count; i++)
        if (!code->functions[i])
            return false;
    return true;
}

OptimiseMode optimise_mode(long *frame)
{
    read_env();
    if (frame)
        *frame = tier.frame;
    return tier.mode;
}

#ifdef __linux__

bool optimise_load_cached(const uint8_t *image, size_t image_size, const GenOutput *gen, OptCode *out)
{
    read_env();
    const Compiler &cc = compiler();
    if (!cc.found || !cache_ready())
        return false;
    const Key key = make_key(image, image_size, gen, cc);
    if (!load_file(key, gen, out))
        return false;
    fprintf(stderr, "optimised %zu instructions into %u functions: loaded from %s\n", gen->insn_count,
            gen->function_count, key.file.c_str());
    return true;
}

bool optimise_build(const uint8_t *image, size_t image_size, const GenOutput *gen, OptCode *out)
{
    read_env();
    *out = OptCode{};
    return build(image, image_size, gen, out);
}

void optimise_start(const uint8_t *image, size_t image_size, GenOutput *gen)
{
    read_env();
    optimise_stop();
    if (!tier.exit_hook)
        tier.exit_hook = atexit(at_exit) == 0;
    Background &b = tier.bg;
    b.image = image;
    b.image_size = image_size;
    b.gen = *gen;
    *gen = GenOutput{};
    b.ok = false;
    b.code = OptCode{};
    {
        std::lock_guard<std::mutex> g(tier.child_lock);
        tier.stopping = false;
    }
    b.thread = tier.exit_hook ? SDL_CreateThread(background_main, "optimiser", nullptr) : nullptr;
    if (!b.thread) {
        b.image = nullptr;
        gen_output_free(&b.gen);
        return;
    }
    b.active = true;
}

bool optimise_running(void)
{
    return tier.bg.active;
}

bool optimise_take(bool wait, OptCode *out, GenOutput *gen)
{
    if (!tier.bg.active || (!wait && !tier.bg.done.load(std::memory_order_acquire)))
        return false;
    SDL_WaitThread(tier.bg.thread, nullptr);
    tier.bg.thread = nullptr;
    const bool ok = tier.bg.ok;
    if (ok) {
        *out = tier.bg.code;
        *gen = tier.bg.gen;
        tier.bg.gen = GenOutput{};
    }
    tier.bg.ok = false;
    tier.bg.code = OptCode{};
    background_join();
    return ok;
}

void optimise_stop(void)
{
    if (!tier.bg.active)
        return;
    stop_children();
    background_join();
    if (tier.bg.ok)
        optimise_free(&tier.bg.code);
    tier.bg.ok = false;
    std::lock_guard<std::mutex> g(tier.child_lock);
    tier.stopping = false;
}

void optimise_free(OptCode *code)
{
    if (code->handle)
        dlclose(code->handle);
    free(code->functions);
    *code = OptCode{};
}

#else

bool optimise_load_cached(const uint8_t *, size_t, const GenOutput *, OptCode *)
{
    return false;
}

bool optimise_build(const uint8_t *, size_t, const GenOutput *, OptCode *)
{
    return false;
}

// Building needs fork, exec and dlopen: elsewhere the tier is off, which
// the first request says once.
void optimise_start(const uint8_t *, size_t, GenOutput *gen)
{
    gen_output_free(gen);
    static bool noted;
    if (!noted)
        fputs("note: the optimised code is built on Linux only - staying on TinyCC's code\n", stderr);
    noted = true;
}

bool optimise_running(void)
{
    return false;
}

bool optimise_take(bool, OptCode *, GenOutput *)
{
    return false;
}

void optimise_stop(void)
{
}

void optimise_free(OptCode *code)
{
    free(code->functions);
    *code = OptCode{};
}

#endif
