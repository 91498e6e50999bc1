/*
 * Drives the install engine through its public calls inside a fixture::TempHome: check_target's
 * acceptance rules, install_kit's progress and written files, reinstalls over earlier or
 * interrupted installs, link and hard-link traps, PATH-list refusals, and install_worker's channel
 * messages. Most tests build a fixture::FakeKit whose kit() supplies the payload and a setup
 * program to copy as the uninstaller, then call install_kit through run_install, which records
 * every reporter call in order. Registry effects are checked by reopening kEnvironmentKey and
 * kUninstallKey with create false, so a key that was never written reads as false.
 */
#include "install.h"

#include <gtest/gtest.h>

#include "keystore.h"
#include "test_env.h"
#include "uninstall.h"

using namespace vx::setup;

namespace {

// One reporter call, kept whole so a test can compare an entire progress sequence with == against
// an expected list.
struct Point {
    uint32_t percent;
    std::string text;
    bool operator==(const Point&) const = default;
};

// The Status leaves through result rather than the return value, so a test still gets the recorded
// points when the install fails.
std::vector<Point> run_install(const Kit& kit, const std::string& folder, bool add_path, bool reg,
                               Status* result) {
    std::vector<Point> points;
    *result = install_kit(kit, folder, add_path, reg,
                          [&](uint32_t p, std::string_view t) { points.push_back({p, std::string(t)}); });
    return points;
}

// Members at three depths, so an install must create nested folders. The bin member is the one
// later checked for the execute bit and for replacement on reinstall.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"bin/vextral", "#!/bin/sh\necho vextral 4.0\n"},
    {"seed/compiler.hc", "block|main|0\n"},
    {"toolchain/lib/std/core.vextral", "cell x -> float { output 1 }\n"},
};

}  // namespace

// The trailing slash of XDG_DATA_HOME does not double in the result. A relative LOCALAPPDATA is
// ignored and XDG_DATA_HOME still decides. An absolute LOCALAPPDATA takes precedence over it.
TEST(DefaultTarget, FollowsTheEnvironment) {
    fixture::TempHome t;
    EXPECT_EQ(default_target(), t.path("home/.local/share/Vextral/4.0"));
    setenv("XDG_DATA_HOME", "/data/", 1);
    EXPECT_EQ(default_target(), "/data/Vextral/4.0");
    setenv("LOCALAPPDATA", "relative", 1);  // not a folder to trust
    EXPECT_EQ(default_target(), "/data/Vextral/4.0");
    setenv("LOCALAPPDATA", "/apps", 1);
    EXPECT_EQ(default_target(), "/apps/Vextral/4.0");
}

// Builds one folder per situation, then checks the exact refusal text, or an empty string where
// the folder is accepted.
TEST(CheckTarget, DecidesWhoMayReceiveTheKit) {
    fixture::TempHome t;
    ASSERT_TRUE(make_dirs(t.path("empty")));
    ASSERT_TRUE(make_dirs(t.path("old")));
    ASSERT_TRUE(write_file(t.path("old/.vextral-install"), std::string_view("4.0"), false));
    ASSERT_TRUE(write_file(t.path("old/notes.txt"), std::string_view("mine"), false));
    ASSERT_TRUE(make_dirs(t.path("sub/inner")));
    ASSERT_TRUE(make_dirs(t.path("markerdir/.vextral-install")));
    ASSERT_TRUE(write_file(t.path("file"), std::string_view("x"), false));
    // Killed while writing its marker, an install leaves only its own part file.
    ASSERT_TRUE(make_dirs(t.path("killed")));
    ASSERT_TRUE(write_file(t.path("killed/.vextral-install.vxpart"), std::string_view("4"), false));
    ASSERT_TRUE(make_dirs(t.path("users-part")));
    ASSERT_TRUE(write_file(t.path("users-part/notes.vxpart"), std::string_view("mine"), false));
    ASSERT_TRUE(make_dirs(t.path("part-folder/.vextral-install.vxpart")));
    struct Case {
        std::string folder;
        std::string refusal;  // empty: accepted
    };
    // Accepted: an empty folder, a missing path whose parent is missing too, a folder with the
    // marker file even beside a user's file, and a folder with only the marker's part file.
    // Refused: relative, empty or space-led paths, a plain file, and any other contents. That
    // includes a folder named like the marker, a user's .vxpart file, and a folder named like the
    // marker's part file. A non-empty folder's refusal suggests its /Vextral subfolder.
    const Case cases[] = {
        {t.path("empty"), ""},
        {t.path("missing/deeper"), ""},
        {t.path("old"), ""},
        {"Tools/Vextral", "Tools/Vextral is not a full path (like /opt/Tools/Vextral)"},
        {"", " is not a full path (like /opt/Tools/Vextral)"},
        {" /x", " /x is not a full path (like /opt/Tools/Vextral)"},
        {t.path("file"), t.path("file") + " is a file, not a folder"},
        {t.path("sub"), t.path("sub") + " already has files in it. Choose a new or empty folder, for example " +
                            t.path("sub/Vextral")},
        {t.path("killed"), ""},
        {t.path("users-part"), t.path("users-part") +
                                   " already has files in it. Choose a new or empty folder, for example " +
                                   t.path("users-part/Vextral")},
        {t.path("part-folder"), t.path("part-folder") +
                                    " already has files in it. Choose a new or empty folder, for example " +
                                    t.path("part-folder/Vextral")},
        {t.path("markerdir"), t.path("markerdir") +
                                  " already has files in it. Choose a new or empty folder, for example " +
                                  t.path("markerdir/Vextral")},
    };
    // Success maps to the empty string, so each case compares one string. The folder is streamed
    // to name the failing case.
    for (const auto& c : cases) {
        auto r = check_target(c.folder);
        EXPECT_EQ(r ? "" : r.error(), c.refusal) << c.folder;
    }
}

TEST(InstallKit, WritesMarkerManifestFirstMembersAndUninstaller) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    std::string folder = t.path("Vextral");
    Status r;
    auto points = run_install(fake.kit(), folder, true, true, &r);
    ASSERT_TRUE(r) << r.error();
    // The manifest is reported first at 0, then each member in kit order at rising percentages.
    // The PATH step comes at 93, registration at 97, and completion at 100.
    const std::vector<Point> want = {
        {0, "Installing MANIFEST.sha256..."},
        {22, "Installing bin/vextral..."},
        {45, "Installing seed/compiler.hc..."},
        {67, "Installing toolchain/lib/std/core.vextral..."},
        {93, "Adding the vextral command to your PATH..."},
        {97, "Adding Vextral to your installed apps..."},
        {100, "Installation complete."},
    };
    EXPECT_EQ(points, want);
    // The marker holds the version text, not a path or a list.
    EXPECT_EQ(fixture::slurp(folder + "/.vextral-install"), "4.0");
    for (const auto& [name, data] : fake.files) EXPECT_EQ(fixture::slurp(folder + "/" + name), data) << name;
    EXPECT_EQ(fixture::slurp(folder + "/uninstall"), "the setup program");
    // Both the bin member and the copied setup program must end up executable for the user.
    EXPECT_EQ(access((folder + "/bin/vextral").c_str(), X_OK), 0);
    EXPECT_EQ(access((folder + "/uninstall").c_str(), X_OK), 0);
    // The Path value is exactly the bin folder, with no separator, since the fresh home held no
    // earlier Path value.
    auto path = reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path");
    EXPECT_EQ(*registry_text(*path), folder + "/bin");
    EXPECT_TRUE(reg_open_key(kUninstallKey, false));
}

TEST(InstallKit, SkipsPathAndRegistrationWhenAsked) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    Status r;
    auto points = run_install(fake.kit(), t.path("V"), false, false, &r);
    ASSERT_TRUE(r);
    EXPECT_EQ(points.back(), (Point{100, "Installation complete."}));
    // With both optional steps skipped, progress goes from the last member's 67 straight to 100.
    EXPECT_EQ(points[points.size() - 2].percent, 67u);
    EXPECT_FALSE(reg_open_key(kEnvironmentKey, false));
    EXPECT_FALSE(reg_open_key(kUninstallKey, false));
}

TEST(InstallKit, ReinstallClearsTheEarlierInstallAndKeepsTheUsersFiles) {
    fixture::TempHome t;
    std::string folder = t.path("V");
    Status r;
    // The old kit has a member the new kit lacks, so its removal can be checked.
    fixture::FakeKit old({{"bin/vextral", "old"}, {"gone/only-old.txt", "old"}}, t.path("setup-program"));
    run_install(old.kit(), folder, false, false, &r);
    ASSERT_TRUE(r);
    // A user's file inside a kit folder must survive the removal of the earlier install.
    ASSERT_TRUE(write_file(folder + "/bin/my-notes.txt", std::string_view("mine"), false));
    fixture::FakeKit fresh(kFiles, t.path("setup-program"));
    auto points = run_install(fresh.kit(), folder, false, false, &r);
    ASSERT_TRUE(r) << r.error();
    // The removal is reported at 1 before the manifest's 0, so percentages do not rise
    // monotonically over a reinstall.
    EXPECT_EQ(points[0], (Point{1, "Removing the earlier install..."}));
    EXPECT_EQ(points[1], (Point{0, "Installing MANIFEST.sha256..."}));
    // The old-only folder goes entirely, while bin stays because it still holds the user's notes.
    EXPECT_FALSE(is_folder(folder + "/gone"));
    EXPECT_EQ(fixture::slurp(folder + "/bin/my-notes.txt"), "mine");
    EXPECT_EQ(fixture::slurp(folder + "/bin/vextral"), kFiles[0].second);
}

TEST(InstallKit, MarkerWithoutManifestIsWrittenOver) {
    fixture::TempHome t;
    std::string folder = t.path("V");
    ASSERT_TRUE(make_dirs(folder + "/bin"));
    ASSERT_TRUE(write_file(folder + "/.vextral-install", std::string_view("4.0"), false));
    ASSERT_TRUE(write_file(folder + "/bin/vextral", std::string_view("stale"), false));
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    Status r;
    auto points = run_install(fake.kit(), folder, false, false, &r);
    ASSERT_TRUE(r);
    // With no manifest, there is no list of earlier members to remove. No removal step is
    // reported, and the stale member is simply written over.
    EXPECT_EQ(points[0].text, "Installing MANIFEST.sha256...");
    EXPECT_EQ(fixture::slurp(folder + "/bin/vextral"), kFiles[0].second);
}

TEST(InstallKit, AFailedWriteLeavesNoPartFileAndNoHalfFile) {
    fixture::TempHome t;
    std::string folder = t.path("V");
    // A folder where a member belongs: the write cannot be moved into place.
    ASSERT_TRUE(make_dirs(folder + "/seed/compiler.hc/inside"));
    ASSERT_TRUE(write_file(folder + "/.vextral-install", std::string_view("4.0"), false));
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    Status r;
    run_install(fake.kit(), folder, false, false, &r);
    ASSERT_FALSE(r);
    // The error names the member's final path, not its part file.
    EXPECT_EQ(r.error(), "cannot write " + folder + "/seed/compiler.hc: " + os_error(EISDIR));
    EXPECT_FALSE(is_file(folder + "/seed/compiler.hc.vxpart"));
    // Members written before the failure are not rolled back.
    EXPECT_EQ(fixture::slurp(folder + "/bin/vextral"), kFiles[0].second);  // earlier members stay
}

TEST(InstallKit, ReportsAMissingSetupProgram) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    Kit kit = fake.kit();
    // Only the uninstaller's source is missing, and the error wraps the ENOENT from reaching it.
    kit.self = t.path("nowhere");
    Status r;
    run_install(kit, t.path("V"), false, false, &r);
    EXPECT_EQ(r.error(), "cannot find the setup program: " + os_error(ENOENT));
}

TEST(InstallWorker, SendsProgressThenDone) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    auto ch = make_channel();
    install_worker(fake.kit(), t.path("V"), false, ch.sender);
    std::vector<InstallMessage> got;
    while (auto m = ch.receiver->try_receive()) got.push_back(*m);
    // Seven messages: the manifest, three members and registration (add_path is false), then the
    // completion point at index 5 and Done at index 6.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].kind, InstallMessage::Progress);
    EXPECT_EQ(got[5].text, "Installation complete.");
    EXPECT_EQ(got[6].kind, InstallMessage::Done);
    // Without the PATH step, the done text gives the full quoted path to the command.
    EXPECT_EQ(got[6].text, "Installed. To check it, run:  \"" + t.path("V") + "/bin/vextral\" verify");
    EXPECT_TRUE(reg_open_key(kUninstallKey, false));  // the window always registers
}

TEST(InstallWorker, SendsFailedWithTheRefusal) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    auto ch = make_channel();
    install_worker(fake.kit(), "   ", true, ch.sender);
    auto m = ch.receiver->try_receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, InstallMessage::Failed);
    // The refusal starts with the three-space folder itself, hence four spaces before "is".
    EXPECT_EQ(m->text, "    is not a full path (like /opt/Tools/Vextral)");
    // A refused folder yields exactly one message and no progress.
    EXPECT_FALSE(ch.receiver->try_receive());
}

TEST(InstallWorker, GoesOnWhenTheWindowIsGone) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    auto ch = make_channel();
    // Dropping the receiver first checks that sends into a closed channel do not stop the install.
    ch.receiver.reset();
    install_worker(fake.kit(), t.path("V"), true, ch.sender);
    EXPECT_TRUE(is_file(t.path("V/uninstall")));
    // With the PATH step, the done text names the bare command and a new terminal, whatever the
    // folder.
    EXPECT_EQ(done_text("/v", true), "Installed. Open a NEW terminal and type:  vextral verify");
}

TEST(InstallKit, RunsAgainIntoAFolderLeftByAnInstallKilledAtItsMarker) {
    fixture::TempHome t;
    std::string folder = t.path("V");
    ASSERT_TRUE(make_dirs(folder));
    // Only the marker's part file is present, as if an install was killed while writing the
    // marker.
    ASSERT_TRUE(write_file(folder + "/.vextral-install.vxpart", std::string_view("4"), false));
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    Status r;
    run_install(fake.kit(), folder, false, false, &r);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fixture::slurp(folder + "/.vextral-install"), "4.0");
    // The leftover part file is gone after the marker is written for real.
    EXPECT_FALSE(is_file(folder + "/.vextral-install.vxpart"));
}

TEST(InstallKit, NeverWritesThroughALinkThatLeadsOutOfTheFolder) {
    fixture::TempHome t;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"bin/vextral", "v"}, {"docs/guide.md", "kit guide"}, {"docs/more/deep.md", "kit deep"}};
    fixture::FakeKit fake(files, t.path("setup-program"));
    std::string folder = t.path("V");
    Status r;
    run_install(fake.kit(), folder, false, false, &r);
    ASSERT_TRUE(r) << r.error();
    // The user swaps the kit's docs folder for a link to a folder of their own.
    ASSERT_TRUE(make_dirs(t.path("mine")));
    ASSERT_TRUE(write_file(t.path("mine/guide.md"), std::string_view("my guide"), false));
    // The kit's docs folder is removed through the shell, so a link can take its name.
    ASSERT_EQ(system(("rm -r '" + folder + "/docs'").c_str()), 0);
    ASSERT_EQ(symlink(t.path("mine").c_str(), (folder + "/docs").c_str()), 0);
    run_install(fake.kit(), folder, false, false, &r);
    ASSERT_FALSE(r);
    // The error names the link folder and says why, rather than reporting a low-level failure.
    EXPECT_EQ(r.error(), "cannot write " + folder + "/docs/guide.md: " + folder +
                             "/docs is a link to a folder outside the install folder");
    EXPECT_EQ(fixture::slurp(t.path("mine/guide.md")), "my guide");
    // No folder was created through the link either, not just no file written.
    EXPECT_FALSE(is_folder(t.path("mine/more")));
    // A link that stays inside the folder is written through.
    ASSERT_EQ(unlink((folder + "/docs").c_str()), 0);
    ASSERT_TRUE(make_dirs(folder + "/real-docs"));
    // A relative link target resolves against the install folder, so it stays inside.
    ASSERT_EQ(symlink("real-docs", (folder + "/docs").c_str()), 0);
    run_install(fake.kit(), folder, false, false, &r);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fixture::slurp(folder + "/real-docs/more/deep.md"), "kit deep");
}

TEST(InstallKit, AFolderThePathListCannotHoldIsRefusedBeforeAnythingIsWritten) {
    // Each name gets its own TempHome, so nothing carries over between the three cases.
    for (const char* name : {"a:b", "a;b", "a\nb"}) {
        fixture::TempHome t;
        fixture::FakeKit fake(kFiles, t.path("setup-program"));
        std::string folder = t.path(name);
        Status r;
        auto points = run_install(fake.kit(), folder, true, true, &r);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), folder + "/bin cannot go on your PATH: a PATH list cannot hold a folder whose name "
                                      "has \":\", \";\" or a line break. Choose another folder, or install "
                                      "without adding the vextral command to your PATH")
            << name;
        // The refusal comes before any progress call, any folder and any registry key.
        EXPECT_TRUE(points.empty());
        EXPECT_FALSE(is_folder(folder));
        EXPECT_FALSE(reg_open_key(kEnvironmentKey, false));
        // Without the PATH step the folder is fine.
        run_install(fake.kit(), folder, false, true, &r);
        EXPECT_TRUE(r) << name;
        EXPECT_TRUE(is_file(folder + "/bin/vextral"));
        EXPECT_FALSE(reg_open_key(kEnvironmentKey, false));
        // The folder with the odd name still uninstalls cleanly when PATH was never touched.
        EXPECT_TRUE(uninstall(folder, t.path("setup-program"))) << name;
        EXPECT_FALSE(is_folder(folder));
    }
}

TEST(InstallKit, DotDotInTheFolderIsResolvedBeforeAnythingIsMade) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    // Resolving the path lexically gives home/kit, and home/nope is never created.
    std::string given = t.path("nope/./../kit");
    Status r;
    run_install(fake.kit(), given, true, true, &r);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(is_folder(t.path("nope")));
    EXPECT_TRUE(is_file(t.path("kit/bin/vextral")));
    auto key = reg_open_key(kUninstallKey, false);
    // The registry holds the resolved folder, not the spelling given.
    EXPECT_EQ(*registry_text(*reg_query_value(*key, "InstallLocation")), t.path("kit"));
    EXPECT_EQ(*registry_text(*reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path")), t.path("kit/bin"));
    // Uninstalling with the unresolved spelling still finds and removes everything.
    ASSERT_TRUE(uninstall(given, t.path("setup-program")));
    EXPECT_FALSE(is_folder(t.path("kit")));
    EXPECT_FALSE(is_folder(t.path("nope")));
    EXPECT_FALSE(reg_open_key(kUninstallKey, false));
}

TEST(InstallKit, NeverWritesIntoAFileThatHasAPartFileName) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    std::string folder = t.path("V");
    const std::string outside = t.path("outside");
    ASSERT_TRUE(write_file(outside, std::string_view("precious"), false));
    // Hard links to a file outside, at the part-file name of every file an install and a removal
    // write; the marker alone lets the install write over the folder.
    const std::string reg = "home/.config/vextral/registry/";
    // Plants a hard link to the outside file at each name's part-file path, creating parent
    // folders as needed.
    auto link_all = [&](const std::vector<std::string>& names) {
        for (const auto& n : names) {
            ASSERT_TRUE(make_dirs(parent_of(t.path(n))));
            ASSERT_EQ(link(outside.c_str(), t.path(n + ".vxpart").c_str()), 0) << n;
        }
    };
    ASSERT_TRUE(make_dirs(folder));
    ASSERT_TRUE(write_file(folder + "/.vextral-install", std::string_view("4.0"), false));
    // Covers the install folder's files, the shell profile and path script of the PATH step, and
    // the registry value files.
    std::vector<std::string> names = {"V/.vextral-install", "V/MANIFEST.sha256", "V/bin/vextral", "V/uninstall",
                                      "home/.profile", "home/.config/vextral/path.sh", reg + "Environment/Path"};
    for (const char* v : {"DisplayName", "InstallLocation", "EstimatedSize"})
        names.push_back(reg + "Software/Microsoft/Windows/CurrentVersion/Uninstall/Vextral-4.0/" + v);
    link_all(names);
    Status r;
    run_install(fake.kit(), folder, true, true, &r);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fixture::slurp(outside), "precious");
    EXPECT_EQ(fixture::slurp(folder + "/bin/vextral"), kFiles[0].second);
    EXPECT_EQ(fixture::slurp(folder + "/.vextral-install"), "4.0");
    struct stat st;
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    // A link count of 1 shows every planted part-file name was unlinked, rather than written
    // through or renamed into place.
    EXPECT_EQ(st.st_nlink, 1u);  // every part-file name was taken away, none kept or renamed
    // Replants links for the two files the uninstall rewrites.
    link_all({"home/.config/vextral/path.sh", reg + "Environment/Path"});
    ASSERT_TRUE(uninstall(folder, t.path("setup-program")));
    EXPECT_EQ(fixture::slurp(outside), "precious");
    // The uninstall leaves Path as an empty string rather than deleting the value.
    EXPECT_EQ(*registry_text(*reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path")), "");
}

TEST(InstallKit, AFailedRegistrationLeavesNoHalfEntry) {
    fixture::TempHome t;
    fixture::FakeKit fake(kFiles, t.path("setup-program"));
    auto blocked_install = [&](const std::string& folder) {
        // The last value cannot be written.
        g_change_hook = [](std::string_view, const std::string& path) {
            return path.ends_with("/EstimatedSize.vxpart") ? EEXIST : 0;
        };
        Status r;
        run_install(fake.kit(), folder, false, true, &r);
        // The hook is cleared before the assertion, so later installs in the test run unhooked.
        g_change_hook = nullptr;
        EXPECT_EQ(r.error(), "could not update the installed apps list: " + os_error(EEXIST));
    };
    // With no entry before: none after.
    blocked_install(t.path("V"));
    auto key = reg_open_key(kUninstallKey, false);
    // Passes when the key is absent or holds no DisplayName, so neither counts as a half entry.
    EXPECT_TRUE(!key || !reg_query_value(*key, "DisplayName")) << "half entry left";
    // With an earlier install's entry: it stays whole, without a value of the failed install.
    Status r;
    run_install(fake.kit(), t.path("W"), false, true, &r);
    ASSERT_TRUE(r) << r.error();
    blocked_install(t.path("X"));
    auto kept = reg_open_key(kUninstallKey, false);
    ASSERT_TRUE(kept);
    // The kept entry still points at W, with no value taken from the failed install into X.
    for (const char* name : {"InstallLocation", "DisplayIcon"})
        EXPECT_TRUE(registry_text(*reg_query_value(*kept, name))->starts_with(t.path("W"))) << name;
}
