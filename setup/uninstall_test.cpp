/*
 * Checks the removal engine on install folders under a temporary home, laid out by hand or made by
 * install_kit. lay_out writes a marker, a manifest and the listed files. The tests then run
 * manifest_paths, sort_deepest_first, remove_install or uninstall and check what is left on disk,
 * in the user Path value and under the uninstall key. One test watches the folder with inotify to
 * check the order in which its own entries are deleted.
 */
#include "uninstall.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include "install.h"
#include "keystore.h"
#include "test_env.h"

using namespace vx::setup;

namespace {

// manifest_paths reads only what follows the first two-blank gap of a line, so this leading
// field's content plays no part.
const std::string kDigest(64, 'a');

// An install folder laid out by hand: marker, manifest and the files it names.
std::string lay_out(const fixture::TempHome& t, const std::string& manifest, const std::vector<std::string>& files) {
    // The literal names must be the ones remove_install joins as kMarkerName and kManifestName.
    // The marker's content is never read; only its being a file counts.
    std::string folder = t.path("V");
    EXPECT_TRUE(make_dirs(folder));
    EXPECT_TRUE(write_file(folder + "/.vextral-install", std::string_view("4.0"), false));
    EXPECT_TRUE(write_file(folder + "/MANIFEST.sha256", manifest, false));
    for (const auto& f : files) {
        // Parents are made first so nested entries such as toolchain/lib/std/a.vextral can be
        // written.
        EXPECT_TRUE(make_dirs(parent_of(folder + "/" + f)));
        EXPECT_TRUE(write_file(folder + "/" + f, std::string_view("x"), false));
    }
    return folder;
}

}  // namespace

// Traced: "\r" is trimmed away; a single blank is no gap; "..", whether split by "/" or "\\", a
// leading "/" or "\\", and any ":" drop a line. "." and trailing blanks pass ("a/./b"). Text
// before the gap need not be a digest, and a last line without a line feed still counts.
TEST(ManifestPaths, KeepsOnlySafeRelativePaths) {
    std::string text = kDigest + "  bin/hch\r\n" +
                       kDigest + " one-blank\n" +
                       kDigest + "  ../x\n" + kDigest + "  a/../b\n" + kDigest + "  C:/x\n" +
                       kDigest + "  \\x\n" + kDigest + "  /x\n" + kDigest + "  a\\..\\b\n" +
                       kDigest + "  a/./b  \n" +
                       "no digest at all  odd/but/used\n" +
                       kDigest + "  last/without/line-feed";
    EXPECT_EQ(manifest_paths(text),
              (std::vector<std::string>{"bin/hch", "a/./b", "odd/but/used", "last/without/line-feed"}));
    // Empty text never enters the loop.
    EXPECT_TRUE(manifest_paths("").empty());
}

TEST(SortDeepestFirst, IsStableByDepth) {
    // Depths are 2, 4, 2, 3 and 3 components. Ties keep their input order: "/v/a/b" stays before
    // "/v/y/z" and "/v/a" before "/v/x".
    std::vector<std::string> f = {"/v/a", "/v/a/b/c", "/v/x", "/v/a/b", "/v/y/z"};
    sort_deepest_first(f);
    EXPECT_EQ(f, (std::vector<std::string>{"/v/a/b/c", "/v/a/b", "/v/y/z", "/v/a", "/v/x"}));
}

TEST(RemoveInstall, RemovesWhatIsListedAndKeepsTheUsersFiles) {
    fixture::TempHome t;
    // Listing bin/hch twice, the folder "bin" itself (is_file fails, so it is skipped) and
    // never/written, which exists only as a part file, exercises duplicate, non-file and missing
    // entries. docs/mine.txt is not listed.
    std::string folder = lay_out(t,
        kDigest + "  bin/hch\n" + kDigest + "  bin/hch\n" + kDigest + "  bin\n" +
        kDigest + "  toolchain/lib/std/a.vextral\n" + kDigest + "  docs/guide.md\n" + kDigest + "  never/written\n",
        {"bin/hch", "toolchain/lib/std/a.vextral", "docs/guide.md", "uninstall", "docs/mine.txt",
         "never/written.vxpart"});
    // "uninstall" is removed because remove_install always appends kUninstallerName to the listed
    // paths.
    ASSERT_TRUE(remove_install(folder, std::nullopt));
    EXPECT_FALSE(is_folder(folder + "/bin"));
    EXPECT_FALSE(is_folder(folder + "/never"));      // held only a stopped install's part file
    EXPECT_FALSE(is_folder(folder + "/toolchain"));  // emptied, though the kit never wrote into it directly
    EXPECT_FALSE(is_file(folder + "/uninstall"));
    EXPECT_FALSE(is_file(folder + "/MANIFEST.sha256"));
    EXPECT_FALSE(is_file(folder + "/.vextral-install"));
    // The unlisted file stays, so rmdir on docs and on the folder itself fails and the folder
    // survives.
    EXPECT_EQ(fixture::slurp(folder + "/docs/mine.txt"), "x");
    // docs holds no marker, so the refusal comes before anything is read or deleted.
    ASSERT_TRUE(remove_install(folder + "/docs", std::nullopt).error().ends_with("nothing was removed"));
}

TEST(RemoveInstall, NeverDeletesOutsideTheFolder) {
    fixture::TempHome t;
    ASSERT_TRUE(make_dirs(t.path("outside/sub")));
    ASSERT_TRUE(write_file(t.path("outside/precious"), std::string_view("keep"), false));
    ASSERT_TRUE(write_file(t.path("outside/sub/precious"), std::string_view("keep"), false));
    ASSERT_TRUE(make_dirs(t.path("outside/emptysub")));
    // link/... entries have a parent that links outside, so they are passed over.
    // "../outside/precious" and the absolute path are dropped by manifest_paths. Only own.txt is
    // really the folder's.
    std::string folder = lay_out(t,
        kDigest + "  link/precious\n" + kDigest + "  link/sub/precious\n" + kDigest + "  link/emptysub/x\n" +
        kDigest + "  ../outside/precious\n" + kDigest + "  " + t.path("outside/precious") + "\n" +
        kDigest + "  own.txt\n",
        {"own.txt"});
    // The link is made after lay_out, which created nothing named link.
    ASSERT_EQ(symlink(t.path("outside").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_TRUE(remove_install(folder, std::nullopt));
    EXPECT_EQ(fixture::slurp(t.path("outside/precious")), "keep");
    EXPECT_EQ(fixture::slurp(t.path("outside/sub/precious")), "keep");
    // link/emptysub is collected as a folder, but its parent links outside, so rmdir is never
    // tried on it.
    EXPECT_TRUE(is_folder(t.path("outside/emptysub")));
    EXPECT_FALSE(is_file(folder + "/own.txt"));
}

TEST(RemoveInstall, KeepsTheKeepFile) {
    fixture::TempHome t;
    std::string folder = lay_out(t, kDigest + "  bin/hch\n", {"bin/hch", "uninstall"});
    // The "./" spelling must still match join(folder, "uninstall") through same_path.
    ASSERT_TRUE(remove_install(folder, folder + "/./uninstall"));
    EXPECT_TRUE(is_file(folder + "/uninstall"));
    EXPECT_FALSE(is_file(folder + "/bin/hch"));
}

TEST(RemoveInstall, ReportsAManifestItCannotRead) {
    fixture::TempHome t;
    std::string folder = lay_out(t, "", {});
    // With no manifest, read_file's errno is reported through os_error.
    unlink((folder + "/MANIFEST.sha256").c_str());
    EXPECT_EQ(remove_install(folder, std::nullopt).error(),
              "cannot read the install's file list: No such file or directory (os error 2)");
    // These bytes are not valid UTF-8, which valid_utf8 rejects before any path is parsed.
    ASSERT_TRUE(write_file(folder + "/MANIFEST.sha256", std::string_view("\xff\xfe  x\n"), false));
    EXPECT_EQ(remove_install(folder, std::nullopt).error(),
              "cannot read the install's file list: stream did not contain valid UTF-8");
    // Both refusals come before the first unlink, so the marker stays.
    EXPECT_TRUE(is_file(folder + "/.vextral-install"));
}

TEST(Uninstall, RefusesAFolderWithoutTheMarkerAndTouchesNothing) {
    fixture::TempHome t;
    // A folder by the marker's name is not a file, so made_by_this_setup refuses.
    ASSERT_TRUE(make_dirs(t.path("V/.vextral-install")));
    // The Path entry added beforehand shows that the refusal comes before edit_user_path is
    // called.
    ASSERT_TRUE(edit_user_path(t.path("V"), true));
    EXPECT_EQ(uninstall(t.path("V")).error(), t.path("V") + " is not a Vextral install made by this setup; nothing was removed");
    auto v = reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path");
    EXPECT_EQ(*registry_text(*v), t.path("V/bin"));
}

TEST(Uninstall, TakesPathAndEntryAwayAndKeepsTheRunningUninstaller) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    std::string folder = t.path("V");
    ASSERT_TRUE(install_kit(fake.kit(), folder, true, true, [](uint32_t, std::string_view) {}));
    // self equals the install's own uninstaller, so it becomes the keep file and survives while
    // Path and the entry go.
    ASSERT_TRUE(uninstall(folder, folder + "/uninstall"));
    EXPECT_TRUE(is_file(folder + "/uninstall"));
    EXPECT_FALSE(is_folder(folder + "/bin"));
    auto v = reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path");
    EXPECT_EQ(*registry_text(*v), "");
    EXPECT_FALSE(reg_open_key(kUninstallKey, false));
    // The kept uninstaller is no install: the folder is not taken again.
    EXPECT_FALSE(install_kit(fake.kit(), folder, true, true, [](uint32_t, std::string_view) {}));
    // Run by another copy of the setup program, the uninstaller goes like any other file.
    folder = t.path("W");
    ASSERT_TRUE(install_kit(fake.kit(), folder, true, true, [](uint32_t, std::string_view) {}));
    // self lies outside, so nothing is kept and the final rmdir removes the emptied folder.
    ASSERT_TRUE(uninstall(folder, t.path("setup-program")));
    EXPECT_FALSE(is_folder(folder));
}

TEST(RemoveInstall, AManifestThatIsNoPlainTextFileIsRefusedAtOnce) {
    const std::pair<fixture::Odd, std::string> cases[] = {
        {fixture::Odd::Fifo, "not a regular file"},
        {fixture::Odd::DevZero, "not a regular file"},
        {fixture::Odd::Huge, os_error(EFBIG)},
        {fixture::Odd::Folder, os_error(EISDIR)},
    };
    // Each odd manifest must fail inside read_file with the given reason, and bin/hch must still
    // stand.
    for (const auto& [kind, why] : cases) {
        fixture::TempHome t;
        std::string folder = lay_out(t, "", {"bin/hch"});
        fixture::make_odd(folder + "/MANIFEST.sha256", kind);
        EXPECT_EQ(remove_install(folder, std::nullopt).error(), "cannot read the install's file list: " + why);
        EXPECT_TRUE(is_file(folder + "/bin/hch"));
    }
}

TEST(RemoveInstall, TheMarkerAndTheListGoOnlyAfterTheKitFolders) {
    // Stopped at any point, a removal must leave a folder that a removal or an install takes
    // again: the emptied kit folders may never outlast the marker.
    fixture::TempHome t;
    std::string folder = lay_out(t, kDigest + "  bin/hch\n" + kDigest + "  toolchain/lib/std/a.vextral\n" +
                                        kDigest + "  docs/guide.md\n",
                                 {"bin/hch", "toolchain/lib/std/a.vextral", "docs/guide.md", "uninstall"});
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // IN_DELETE on the folder reports only its direct entries, so files deleted deeper down do not
    // appear.
    ASSERT_GE(inotify_add_watch(fd, folder.c_str(), IN_DELETE), 0);
    ASSERT_TRUE(remove_install(folder, std::nullopt));
    std::vector<std::string> order;  // the folder's own entries, in the order they went
    // The buffer is aligned so its bytes can be read as inotify_event headers.
    alignas(inotify_event) char buf[1 << 16];
    // IN_NONBLOCK makes read return -1 once the queue is empty, which ends the loop.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // Events without a name are skipped.
            if (e->len > 0) order.emplace_back(e->name);
            // Each record is the fixed header followed by len bytes of name.
            p += sizeof(inotify_event) + e->len;
        }
    close(fd);
    // bin, toolchain and docs have equal depth, so the stable sort keeps the order in which they
    // were collected. The manifest and marker follow them.
    EXPECT_EQ(order, (std::vector<std::string>{"uninstall", "bin", "toolchain", "docs", "MANIFEST.sha256",
                                               ".vextral-install"}));
    EXPECT_FALSE(is_folder(folder));
}
