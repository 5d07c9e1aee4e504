// The playlist dialog: what it shows of the stored list, what the open-file
// dialog's answers add (".m3u" lists expanded), removing selected entries,
// and what OK and Cancel store.
#include "PlaylistDlg.h"
#include "ShellFixture.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Drives the playlist dialog through its window, as a user would, and compares the list control,
// the dialog's own entries and the stored "PlayList" text. The fixture adds four small files in a
// folder beside the test registry. A test stores a list or sets the answer of the open-file
// dialog, then RunPlaylist opens the dialog modally and hands it to the test's function. Answers
// have to be set before the add button is clicked, and the stored text is read after the dialog
// has closed.
class Playlist : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The name is built from m_registryDir, so the base SetUp has to run first. A sibling
        // folder keeps the music apart from the registry's files.
        m_music = m_registryDir.string() + "-music";
        fs::create_directories(m_music);
        // One byte is enough: the tests need these files to exist, not to play.
        for (const char* name : {"a.ogg", "b.mp3", "c.wav", "d.flac"})
            std::ofstream(m_music + "/" + name) << "x";
    }
    void TearDown() override
    {
        fs::remove_all(m_music);
        ShellFixture::TearDown();
    }
    std::string File(const char* name) const { return m_music + "/" + name; }

    // Runs the playlist dialog; `user` acts inside the run and ends it.
    void RunPlaylist(const std::function<void(CPlaylistDlg&, HWND)>& user)
    {
        struct Context {
            CPlaylistDlg* dialog;
            const std::function<void(CPlaylistDlg&, HWND)>* user;
        };
        CPlaylistDlg dialog(kProductTitle);
        Context context{&dialog, &user};
        // A lambda without captures converts to a plain function pointer, so the dialog and the
        // test's function travel through the void pointer. Context lives on this stack frame,
        // which outlasts the modal run.
        W32SetDialogHook(
            [](HWND d, void* p) {
                auto* c = static_cast<Context*>(p);
                (*c->user)(*c->dialog, d);
                // A test function that clicks neither OK nor Cancel would leave DoModal running
                // for good, so the run is ended here unless the window is already gone.
                if (IsWindow(d))
                    EndDialog(d, 0);
            },
            &context);
        dialog.DoModal(nullptr);
        // Taken back because the hook's pointer refers to the Context of this call.
        W32SetDialogHook(nullptr, nullptr);
    }
    static std::vector<std::string> ListItems(HWND d)
    {
        std::vector<std::string> out;
        HWND list = GetDlgItem(d, 1053);
        const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[1024] = {};
            LVITEMA item{};
            item.iItem = i;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            // The row goes in wParam, and iSubItem stays 0 for the first column. Text beyond 1023
            // characters would be cut to fit the buffer.
            SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
            out.push_back(text);
        }
        return out;
    }
    static std::vector<std::string> Lines(const TextLines& lines)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < lines.Count(); ++i)
            out.push_back(lines.GetLine(i));
        return out;
    }
    // No paths at all means a count of 0, which the "cancelled" case uses for a user who chooses
    // nothing.
    void Answer(const std::vector<std::string>& paths)
    {
        std::vector<const char*> p;
        for (const std::string& s : paths)
            p.push_back(s.c_str());
        W32SetOpenFileNameAnswer(p.data(), static_cast<int>(p.size()));
    }

    std::string m_music;
};

TEST_F(Playlist, StoredEntriesOfMissingFilesAndCommentsAreDropped)
{
    // Five stored lines, of which two survive: the comment, the blank line and the missing file
    // are dropped. OK then writes the shortened list back, with a line break after each entry.
    Store("PlayList", File("a.ogg") + "\n#" + File("b.mp3") + "\n\n" + File("gone.ogg") + "\n" + File("c.wav") + "\n");
    RunPlaylist([&](CPlaylistDlg&, HWND d) {
        EXPECT_EQ(ListItems(d), (std::vector<std::string>{File("a.ogg"), File("c.wav")}));
        Click(d, IDOK);
    });
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList"), File("a.ogg") + "\n" + File("c.wav") + "\n");
}

TEST_F(Playlist, AddingFilesAndLists)
{
    // Mixes a header, a name relative to the list's folder, a full path and a missing file. Only
    // b.mp3, completed with that folder, and d.flac are expected.
    std::ofstream(File("list.m3u")) << "#EXTM3U\nb.mp3\n" << File("d.flac") << "\nmissing.ogg\n";
    // Needs a file system that tells capitals from small letters; otherwise this would overwrite
    // list.m3u.
    std::ofstream(File("LIST.M3U")) << "b.mp3\n";
    struct Case {
        const char* what;
        std::vector<std::string> answer;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"three files in the order chosen",
         {File("c.wav"), File("a.ogg"), File("b.mp3")},
         {File("c.wav"), File("a.ogg"), File("b.mp3")}},
        {"one file", {File("a.ogg")}, {File("a.ogg")}},
        {"a list in lower case is expanded", {File("list.m3u")}, {File("b.mp3"), File("d.flac")}},
        {"a list in capitals is one entry", {File("LIST.M3U")}, {File("LIST.M3U")}},
        {"cancelled", {}, {}},
    };
    for (const Case& c : cases) {
        Answer(c.answer);
        RunPlaylist([&](CPlaylistDlg& dialog, HWND d) {
            Click(d, 1054);
            EXPECT_EQ(ListItems(d), c.expected) << c.what;
            // The control and the dialog's entries are separate copies of the list and have to
            // stay in step.
            EXPECT_EQ(Lines(dialog.GetEntries()), c.expected) << c.what;
            Click(d, IDCANCEL);
        });
    }
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList"), "") << "Cancel stores nothing";
}

TEST_F(Playlist, FilesOfTheRootFolderKeepOneSeparator)
{
    // Two entries of the root folder, whose text already ends in a separator.
    const char* root[] = {"/bin", "/etc"};
    // Two choices are needed: the Windows dialog then returns the folder once and the names after
    // it, and joining "/" and "bin" with another separator would give "//bin". A single choice
    // comes back as a full path.
    W32SetOpenFileNameAnswer(root, 2);
    RunPlaylist([&](CPlaylistDlg& dialog, HWND d) {
        Click(d, 1054);
        EXPECT_EQ(Lines(dialog.GetEntries()), (std::vector<std::string>{"/bin", "/etc"}));
        Click(d, IDCANCEL);
    });
}

TEST_F(Playlist, RemovingTwoNonAdjacentEntries)
{
    Store("PlayList", File("a.ogg") + "\n" + File("b.mp3") + "\n" + File("c.wav") + "\n" + File("d.flac") + "\n");
    RunPlaylist([&](CPlaylistDlg& dialog, HWND d) {
        HWND list = GetDlgItem(d, 1053);
        Click(d, 1055);  // nothing selected: nothing happens
        EXPECT_EQ(ListItems(d).size(), 4u);
        // Removing row 0 moves c.wav from row 2 to row 1. A removal that went upwards with the old
        // row numbers would then delete d.flac and keep c.wav.
        for (int i : {0, 2}) {
            LVITEMA item{};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            SendMessageA(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
        }
        Click(d, 1055);
        const std::vector<std::string> kept{File("b.mp3"), File("d.flac")};
        EXPECT_EQ(ListItems(d), kept);
        EXPECT_EQ(Lines(dialog.GetEntries()), kept);
        Click(d, IDOK);
    });
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList"), File("b.mp3") + "\n" + File("d.flac") + "\n");
}

TEST_F(Playlist, OkWithAnEmptyListStoresAnEmptyText)
{
    Store("PlayList", File("gone.ogg") + "\n");
    RunPlaylist([&](CPlaylistDlg&, HWND d) { Click(d, IDOK); });
    // Stored does not tell an empty value from an absent one, so the value is read directly: S_OK
    // shows that it exists, and the preset text shows whether it was really read.
    std::string value = "unread";
    ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", value, true), S_OK);
    EXPECT_EQ(value, "");
}

TEST_F(Playlist, OpenedFromTheSettingsDialogItWritesAtOnce)
{
    // The playlist button is enabled only while a playlist is in use.
    Store("UsePlaylist", "2: 1");
    Answer({File("a.ogg")});
    // The settings dialog is already running when its function sets a new hook, so the new one
    // applies to the playlist dialog opened next.
    RunDialog([&](CSettingsDlg&, HWND d) {
        // The playlist's own run: add the answered file and confirm.
        W32SetDialogHook(
            [](HWND p, void*) {
                SendMessageA(GetDlgItem(p, 1054), BM_CLICK, 0, 0);
                SendMessageA(GetDlgItem(p, IDOK), BM_CLICK, 0, 0);
            },
            nullptr);
        // This click returns only after the nested modal run has ended, so the playlist is already
        // stored when the settings are cancelled.
        Click(d, 4);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList"), File("a.ogg") + "\n");
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, kSettingsKey, "UsePlaylist"), "2: 1") << "the settings were not saved";
}

}  // namespace
