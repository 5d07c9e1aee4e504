// Fuzz target: any bytes as the stored "PlayList" text and as a ".m3u" list
// file beside three music files (one in a subfolder). Every kept entry must
// name an existing file; the dialog's AddFile of the list keeps exactly what
// the list reader keeps; joining and reading again keeps every entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "PlaylistDlg.h"
#include "Utils/Log.h"
#include "Utils/SysUtils.h"

namespace {

std::string MakeFolder()
{
    char pattern[] = "/tmp/fuzz-playlist-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir)
        std::abort();
    const std::string root = dir;
    mkdir((root + "/sub").c_str(), 0700);
    for (const char* name : {"/a.ogg", "/b.mp3", "/sub/c.wav"})
        std::ofstream(root + name) << "x";
    return root + "/";
}

void CheckExisting(const TextLines& lines)
{
    for (size_t i = 0; i < lines.Count(); ++i)
        if (!FileExists(lines.GetLine(i).c_str()))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Held on the heap so that it outlives every exit handler, the clean-up
    // below included.
    static const std::string* s_pFolder = nullptr;
    if (!s_pFolder) {
        g_MainLog.SetLineLimit(0);
        s_pFolder = new std::string(MakeFolder());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*s_pFolder, ignored);
        });
    }
    const std::string& folder = *s_pFolder;
    if (size > 8192)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    TextLines stored;
    stored.ParsePlaylist(text, folder);
    CheckExisting(stored);
    std::string joined;
    stored.Join(joined);
    TextLines again;
    again.ParsePlaylist(joined, "");
    if (again.Count() != stored.Count())
        std::abort();

    const std::string list = folder + "list.m3u";
    std::ofstream(list, std::ios::binary | std::ios::trunc) << text;
    TextLines read;
    read.LoadPlaylist(list);
    CheckExisting(read);
    CPlaylistDlg dialog("Fuzz");
    dialog.AddFile(list);
    if (dialog.GetEntries().Count() != read.Count())
        std::abort();
    for (size_t i = 0; i < read.Count(); ++i)
        if (dialog.GetEntries().GetLine(i) != read.GetLine(i))
            std::abort();
    return 0;
}
