// The Windows open-file dialog (IFileOpenDialog). It runs on a thread of its
// own, modal to nothing, so that the launcher keeps drawing and following
// its window and controllers meanwhile; a quit request closes it.
#include <windows.h>

#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "frontend/launcher/file_picker.h"
#include "os/os.h"
#include "os/win32_text.h"

#include <SDL.h>

namespace {

// Runs the system file chooser on a second thread while the calling thread keeps pumping. The
// caller fills the job with the dialog's description and a starting folder and name, starts the
// thread and polls the done flag every millisecond. The thread id and done flag are atomic because
// both threads use them during the run; the plain results are read only after the join. Once the
// pump asks to quit, close messages go to the dialog thread's windows until it ends. The two
// result flags then separate a dialog that never appeared from one that was dismissed.
struct DialogJob {
    const FileDialog *dialog;
    std::wstring initial_folder, initial_name;
    std::atomic<DWORD> thread_id;
    std::atomic<bool> done;
    bool shown;
    bool chosen;
    std::wstring result;
};

// The suffix list ends with a null pointer. Suffixes ".a" and ".b" become "*.a;*.b", the
// semicolon-separated form the dialog's filter expects.
std::wstring filter_patterns(const FileDialog &d)
{
    std::wstring p;
    for (const char *const *s = d.suffixes; *s; s++)
        p += (p.empty() ? L"*" : L";*") + win32_wide(*s);
    return p;
}

// Returning early, or failing to create the dialog object, leaves shown false, which the caller
// reports as OS_DIALOG_NONE and not as a cancel.
void show(DialogJob *job)
{
    // Published before anything else, so a quit that comes early can already look for this
    // thread's windows.
    job->thread_id = GetCurrentThreadId();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        return;
    IFileOpenDialog *fd = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void **>(&fd)))) {
        job->shown = true;
        const std::wstring title = win32_wide(job->dialog->title), name = win32_wide(job->dialog->filter_name),
                           patterns = filter_patterns(*job->dialog);
        const COMDLG_FILTERSPEC types[2] = {{name.c_str(), patterns.c_str()}, {L"All files", L"*.*"}};
        fd->SetTitle(title.c_str());
        fd->SetFileTypes(2, types);
        fd->SetFileTypeIndex(1);
        FILEOPENDIALOGOPTIONS o = 0;
        fd->GetOptions(&o);
        fd->SetOptions(o | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR | FOS_FORCEFILESYSTEM);
        IShellItem *folder = nullptr;
        if (!job->initial_folder.empty() &&
            SUCCEEDED(SHCreateItemFromParsingName(job->initial_folder.c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void **>(&folder)))) {
            fd->SetFolder(folder);
            folder->Release();
        }
        if (!job->initial_name.empty())
            fd->SetFileName(job->initial_name.c_str());
        IShellItem *item = nullptr;
        PWSTR path = nullptr;
        if (SUCCEEDED(fd->Show(nullptr)) && SUCCEEDED(fd->GetResult(&item)) &&
            SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            job->result = path;
            job->chosen = true;
        }
        // GetDisplayName hands over memory from the COM allocator. The path has been copied into
        // the result by now, so it can go.
        if (path)
            CoTaskMemFree(path);
        if (item)
            item->Release();
        fd->Release();
    }
    CoUninitialize();
}

BOOL CALLBACK close_window(HWND w, LPARAM)
{
    // Posting returns at once, so the pumping thread never waits for the dialog to handle the
    // message.
    PostMessageW(w, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

OsDialogResult os_file_dialog(const FileDialog &dialog, const char *current, char *out, size_t size,
                              bool (*pump)(void))
{
    DialogJob job{};
    job.dialog = &dialog;
    // the shell parses only complete paths with the system's separators
    const std::wstring path = win32_wide(current);
    wchar_t full[4096];
    const DWORD n = path.empty() ? 0 : GetFullPathNameW(path.c_str(), sizeof full / sizeof full[0], full, nullptr);
    // A length at or above the buffer's 4096 characters means the path did not fit, and the dialog
    // then opens without a suggestion.
    if (n > 0 && n < sizeof full / sizeof full[0]) {
        const std::wstring f(full, n);
        // "C:\games\a.bin" splits into folder "C:\games\" and name "a.bin". If the folder does not
        // exist, only the name is suggested.
        const size_t slash = f.find_last_of(L'\\');
        if (slash != std::wstring::npos) {
            const std::wstring folder = f.substr(0, slash + 1);
            const DWORD a = GetFileAttributesW(folder.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                job.initial_folder = folder;
            job.initial_name = f.substr(slash + 1);
        }
    }
    std::thread t([&job] {
        show(&job);
        job.done = true;
    });
    bool quit = false;
    while (!job.done.load()) {
        if (!quit && pump())
            quit = true;
        if (quit) // until the dialog's window exists and has closed
            if (DWORD id = job.thread_id.load())
                EnumThreadWindows(id, close_window, 0);
        SDL_Delay(quit ? 10 : 1);
    }
    // The job lives on this stack and its plain fields belong to the thread until it ends, so the
    // join must precede both reading them and returning.
    t.join();
    if (quit) {
        SDL_Event e = {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        return OS_DIALOG_CANCELLED;
    }
    if (!job.shown)
        return OS_DIALOG_NONE;
    if (!job.chosen)
        return OS_DIALOG_CANCELLED;
    const std::string utf8 = win32_utf8(job.result.c_str());
    if (utf8.empty())
        return OS_DIALOG_CANCELLED;
    snprintf(out, size, "%s", utf8.c_str());
    return OS_DIALOG_CHOSEN;
}
