/*
 * Drives edit_user_path and update_uninstall_entry in a fresh TempHome per case and checks what
 * lands on disk: the Path value's bytes and type, the path.sh snippet, the lines in the login
 * profiles and every value of the installed-apps entry. Table tests trace the matching rules.
 * Failure tests spoil one file and check that the value, the snippet and the profiles keep their
 * bytes and inode. Kill tests stop an install or uninstall at each change to the entry and check
 * that a later run mends it. A forked writer checks that a reader never sees a mixed entry.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>

#include "install.h"
#include "keystore.h"
#include "test_env.h"
#include "uninstall.h"

using namespace vx::setup;

namespace {

// A missing key, a missing value and an unreadable value all come back as no value, so tests that
// need the error code read the value themselves.
std::optional<RegistryValue> path_value() {
    auto key = reg_open_key(kEnvironmentKey, false);
    if (!key) return std::nullopt;
    auto v = reg_query_value(*key, "Path");
    if (!v) return std::nullopt;
    return *v;
}

// Appends the single NUL that each stored Path string in these tests ends with.
std::string nul(std::string s) { return s + std::string(1, '\0'); }

// Every part file below a folder, by its path relative to it.
std::vector<std::string> part_files(const std::string& root) {
    // Paths are given relative to root so a failing check prints short names; only names that end
    // in kPartSuffix are counted.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().string().ends_with(kPartSuffix)) out.push_back(std::filesystem::relative(e.path(), root));
    return out;
}

// A string value's file as the key store keeps it.
std::string encoded_text(const std::string& text) { return "1\n" + nul(text); }

// What the folder holding the installed-apps key holds besides the key: staged or moved-aside keys.
std::vector<std::string> beside_the_entry() {
    // Lists every name beside Vextral-4.0 in its parent folder, such as the .vxpart and .vxold key
    // folders a killed run can leave; a missing parent gives an empty list.
    std::vector<std::string> out;
    const std::string dir = *registry_root() + "/Software/Microsoft/Windows/CurrentVersion/Uninstall";
    if (!is_folder(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "Vextral-4.0") out.push_back(e.path().filename());
    return out;
}

}  // namespace

// Each case seeds the Path value, runs one edit and compares the stored bytes and type; a value
// that needs no change must come back byte for byte, blanks included.
TEST(UserPath, EditsFollowTheMatchingRules) {
    struct Case {
        const char* what;
        std::string folder;
        bool add;
        std::optional<RegistryValue> before;
        RegistryValue after;
    };
    // Traced: "/a; ;/b;" splits into /a and /b, so adding gives "/a;/b;/k/bin". " /k/bin/ " is
    // trimmed and loses its slash, so it matches /k/bin and no value is written. "/k/bin\" matches
    // the same way and is removed, while /K/bin differs in case and stays.
    const Case cases[] = {
        {"no value, adding", "/k", true, std::nullopt, {nul("/k/bin"), REG_EXPAND_SZ}},
        {"blank and empty entries go, type stays", "/k", true, RegistryValue{nul("/a; ;/b;"), REG_SZ},
         {nul("/a;/b;/k/bin"), REG_SZ}},
        {"a matching entry with blanks and a separator at the end", "/k", true,
         RegistryValue{nul(" /k/bin/ ; /x ;"), REG_EXPAND_SZ}, {nul(" /k/bin/ ; /x ;"), REG_EXPAND_SZ}},
        {"an entry in other letter case is another folder", "/k", true, RegistryValue{nul("/K/BIN"), REG_SZ},
         {nul("/K/BIN;/k/bin"), REG_SZ}},
        {"a folder given with a separator at the end", "/k/", true, RegistryValue{nul("/k/bin"), REG_SZ},
         {nul("/k/bin"), REG_SZ}},
        {"a multi-string becomes a plain string", "/k", true, RegistryValue{nul("/a"), REG_MULTI_SZ},
         {nul("/a;/k/bin"), REG_SZ}},
        {"a value without its NUL", "/k", true, RegistryValue{"/a", REG_SZ}, {nul("/a;/k/bin"), REG_SZ}},
        {"removing every matching entry", "/k", false, RegistryValue{nul("/k/bin;/x;/k/bin\\;/K/bin"), REG_SZ},
         {nul("/x;/K/bin"), REG_SZ}},
        {"removing the only entry leaves an empty value", "/k", false,
         RegistryValue{nul("/k/bin"), REG_EXPAND_SZ}, {nul(""), REG_EXPAND_SZ}},
        {"removing what is not there writes nothing", "/k", false, RegistryValue{nul("/a; ;/b;"), REG_SZ},
         {nul("/a; ;/b;"), REG_SZ}},
    };
    for (const auto& c : cases) {
        fixture::TempHome t;
        // Each case has its own TempHome, so no value, snippet or profile carries over from the
        // case before.
        if (c.before) { ASSERT_TRUE(reg_set_value(*reg_open_key(kEnvironmentKey, true), "Path", *c.before)); }
        ASSERT_TRUE(edit_user_path(c.folder, c.add)) << c.what;
        auto v = path_value();
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->bytes, c.after.bytes) << c.what;
        EXPECT_EQ(v->value_type, c.after.value_type) << c.what;
    }
}

TEST(UserPath, RemovingWithoutAValueWritesNothing) {
    fixture::TempHome t;
    // With no value the list is empty and nothing matches, and a removal stages no snippet where
    // there is none.
    ASSERT_TRUE(edit_user_path("/k", false));
    EXPECT_FALSE(path_value());
}

TEST(UserPath, AnUnreadableValueIsNeverReplaced) {
    fixture::TempHome t;
    auto key = reg_open_key(kEnvironmentKey, true);
    // A type field of 99 makes the file unreadable with kBadValue: an add reports that error,
    // while a removal returns success and leaves the bytes untouched.
    ASSERT_TRUE(write_file(key->dir + "/Path", std::string_view("99\n/a"), false));
    auto r = edit_user_path("/k", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not update your PATH: " + os_error(kBadValue));
    EXPECT_TRUE(edit_user_path("/k", false));
    EXPECT_EQ(fixture::slurp(key->dir + "/Path"), "99\n/a");
}

TEST(UserPath, SplitDropsBlankEntries) {
    // Empty and whitespace-only pieces are dropped, but the trailing backslash stays, because only
    // the comparison form strips separators.
    EXPECT_EQ(split_path_value(" a ;;\t; b\\ "), (std::vector<std::string>{"a", "b\\"}));
    EXPECT_TRUE(split_path_value("").empty());
}

TEST(UserPath, SnippetAndProfileLineFollowTheList) {
    fixture::TempHome t;
    // The profile has no final newline, so the line that sources the snippet is added after a
    // newline of its own.
    ASSERT_TRUE(write_file(t.path("home/.profile"), std::string_view("umask 022"), false));
    ASSERT_TRUE(edit_user_path("/opt/it's", true));
    // The second identical add finds the line already in the profile and the entry already in the
    // list, so it changes neither.
    ASSERT_TRUE(edit_user_path("/opt/it's", true));
    ASSERT_TRUE(edit_user_path("/k", true));
    std::string snippet = fixture::slurp(t.path("home/.config/vextral/path.sh"));
    // shell_quote closes the quote, escapes the apostrophe and opens the quote again; both entries
    // follow in list order.
    EXPECT_NE(snippet.find("for vx_dir in '/opt/it'\\''s/bin' '/k/bin'; do"), std::string::npos) << snippet;
    std::string profile = fixture::slurp(t.path("home/.profile"));
    std::string line = "if [ -r '" + t.path("home/.config/vextral/path.sh") + "' ]; then . '" +
                       t.path("home/.config/vextral/path.sh") + "'; fi  # added by vextral-setup\n";
    EXPECT_EQ(profile, "umask 022\n" + line);  // added once, after the user's own text
    ASSERT_TRUE(edit_user_path("/opt/it's", false));
    ASSERT_TRUE(edit_user_path("/k", false));
    // Removing both entries leaves the header-only snippet rather than no file, because the
    // snippet already exists.
    EXPECT_EQ(fixture::slurp(t.path("home/.config/vextral/path.sh")), path_snippet({}));
}

// The states a PATH step stopped by a kill leaves (the snippet written, the value not yet, or the
// other way round, part files beside both), mended by running the install or the removal again.
TEST(UserPath, RunningAgainMakesTheSnippetSayTheValue) {
    struct Case {
        const char* what;
        std::optional<std::string> value;  // the Path value's text, or none
        std::vector<std::string> snippet;  // the entries the snippet says
        const char* folder;
        bool add;
        std::string after;  // the Path value's text afterwards
    };
    // Traced: with the value "/a" and a snippet that says /a and /k/bin, removing /k matches
    // nothing, so the value stays and the existing snippet is rewritten to say only /a. In the
    // second case there is no value at all, so the snippet is rewritten empty and no value is
    // made.
    const Case cases[] = {
        {"install stopped before the value, then removed", "/a", {"/a", "/k/bin"}, "/k", false, "/a"},
        {"first install stopped before the value, then removed", std::nullopt, {"/k/bin"}, "/k", false, ""},
        {"install stopped before the value, then installed", "/a", {"/a", "/k/bin"}, "/k", true, "/a;/k/bin"},
        {"removal stopped before the value, then installed", "/a;/k/bin", {"/a"}, "/k", true, "/a;/k/bin"},
        {"removal stopped before the value, then removed", "/a;/k/bin", {"/a"}, "/k", false, "/a"},
        {"a stale snippet, another folder removed", "/a", {"/a", "/k/bin"}, "/z", false, "/a"},
    };
    for (const auto& c : cases) {
        fixture::TempHome t;
        const std::string snippet = t.path("home/.config/vextral/path.sh");
        const std::string value = t.path("home/.config/vextral/registry/Environment/Path");
        ASSERT_TRUE(write_file(t.path("home/.profile"), std::string_view("umask 022\n"), false));
        auto key = reg_open_key(kEnvironmentKey, true);
        if (c.value) { ASSERT_TRUE(reg_set_string(*key, "Path", *c.value, REG_EXPAND_SZ)); }
        ASSERT_TRUE(write_file(snippet, path_snippet(c.snippet), false));
        // Leaves stale part files beside the snippet, the value and the profile, and
        // drop_path_leftovers must remove all three whichever way the run goes.
        for (const std::string& f : {snippet, value, t.path("home/.profile")})
            ASSERT_TRUE(write_file(f + std::string(kPartSuffix), std::string_view("left by a kill"), false));
        ASSERT_TRUE(edit_user_path(c.folder, c.add)) << c.what;
        auto v = path_value();
        // A value exists afterwards only where one was seeded; removing from no value makes none.
        ASSERT_EQ(bool(v), c.value.has_value()) << c.what;
        if (v) { EXPECT_EQ(v->bytes, nul(c.after)) << c.what; }
        // Whatever it said before, the snippet must end up saying the list of the final value.
        EXPECT_EQ(fixture::slurp(snippet), path_snippet(split_path_value(c.after))) << c.what;
        // Every run that manages the PATH clears what a stopped run left, a removal too.
        EXPECT_EQ(part_files(t.root), std::vector<std::string>{}) << c.what;
    }
}

TEST(UserPath, ARemovalMakesNoSnippet) {
    for (bool with_value : {false, true}) {
        fixture::TempHome t;
        if (with_value) { ASSERT_TRUE(reg_set_string(*reg_open_key(kEnvironmentKey, true), "Path", "/a;/k/bin")); }
        // Whether or not a value exists, a removal creates neither path.sh nor .profile: only an
        // add prepares profiles, and an absent snippet is staged only when adding.
        ASSERT_TRUE(edit_user_path("/k", false));
        EXPECT_FALSE(is_file(t.path("home/.config/vextral/path.sh"))) << with_value;
        EXPECT_FALSE(is_file(t.path("home/.profile"))) << with_value;
        if (with_value) { EXPECT_EQ(path_value()->bytes, nul("/a")); }
    }
}

TEST(UserPath, SnippetLeavesOutWhatCannotBeAPathFolder) {
    // relative/bin and %SystemRoot% are not absolute and /a:b holds a colon, so only /ok goes into
    // the loop.
    std::string s = path_snippet({"relative/bin", "/a:b", "%SystemRoot%", "/ok"});
    EXPECT_NE(s.find("for vx_dir in '/ok'; do"), std::string::npos) << s;
}

TEST(AppsEntry, AddingWritesEveryValue) {
    fixture::TempHome t;
    ASSERT_TRUE(update_uninstall_entry("/opt/Vx", true, 2047));
    auto key = reg_open_key(kUninstallKey, false);
    ASSERT_TRUE(key);
    // The key lies under the registry root along the folders that kUninstallKey's backslashes
    // name.
    EXPECT_EQ(key->dir, t.path("home/.config/vextral/registry/Software/Microsoft/Windows/CurrentVersion/Uninstall/Vextral-4.0"));
    auto text = [&](const char* name) { return *registry_text(*reg_query_value(*key, name)); };
    EXPECT_EQ(text("DisplayName"), "Vextral Toolchain 4.0");
    EXPECT_EQ(text("DisplayVersion"), "4.0");
    // Publisher and URLInfoAbout come from build-time macros, so only their presence is checked.
    EXPECT_FALSE(text("Publisher").empty());
    EXPECT_EQ(text("InstallLocation"), "/opt/Vx");
    EXPECT_EQ(text("UninstallString"), "\"/opt/Vx/uninstall\" --uninstall");
    EXPECT_EQ(text("QuietUninstallString"), "\"/opt/Vx/uninstall\" --uninstall --quiet");
    EXPECT_EQ(text("DisplayIcon"), "/opt/Vx/uninstall");
    EXPECT_FALSE(text("URLInfoAbout").empty());
    auto dword = [&](const char* name) {
        auto v = reg_query_value(*key, name);
        EXPECT_EQ(v->value_type, REG_DWORD);
        return v->bytes;
    };
    // A DWORD of 1 is stored as four little-endian bytes.
    EXPECT_EQ(dword("NoModify"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(dword("NoRepair"), std::string("\1\0\0\0", 4));
    EXPECT_EQ(dword("EstimatedSize"), std::string("\1\0\0\0", 4));  // 2047 bytes: 1 KiB
}

TEST(AppsEntry, RemovingDecidesByInstallLocation) {
    struct Case {
        const char* what;
        std::optional<RegistryValue> location;
        bool deleted;
    };
    // InstallLocation is compared as an exact string, so another letter case or a trailing slash
    // counts as a different install and its entry stays. A missing location, or one stored as a
    // DWORD, gives no text, and then the entry is deleted.
    const Case cases[] = {
        {"same folder", RegistryValue{nul("/opt/Vx"), REG_SZ}, true},
        {"other letter case", RegistryValue{nul("/OPT/vx"), REG_SZ}, false},
        {"a separator at the end", RegistryValue{nul("/opt/Vx/"), REG_SZ}, false},
        {"another folder", RegistryValue{nul("/elsewhere"), REG_SZ}, false},
        {"location missing", std::nullopt, true},
        {"location not a text", RegistryValue{"\1\0\0\0", REG_DWORD}, true},
    };
    for (const auto& c : cases) {
        fixture::TempHome t;
        auto key = reg_open_key(kUninstallKey, true);
        // NoModify makes the key exist even when the case stores no InstallLocation.
        ASSERT_TRUE(reg_set_dword(*key, "NoModify", 1));
        if (c.location) { ASSERT_TRUE(reg_set_value(*key, "InstallLocation", *c.location)); }
        EXPECT_TRUE(update_uninstall_entry("/opt/Vx", false, 0)) << c.what;
        EXPECT_EQ(!reg_open_key(kUninstallKey, false), c.deleted) << c.what;
    }
    fixture::TempHome t;
    EXPECT_TRUE(update_uninstall_entry("/opt/Vx", false, 0));  // no key: nothing to do
}

TEST(AppsEntry, PartFilesOfAStoppedInstallGoWithTheNextRun) {
    struct Case {
        const char* what;
        const char* folder;
        bool add;
        bool kept;
    };
    const Case cases[] = {
        {"installed again", "/opt/Vx", true, true},
        {"another folder removed: the entry stays", "/opt/Other", false, true},
        {"its folder removed", "/opt/Vx", false, false},
    };
    for (const auto& c : cases) {
        fixture::TempHome t;
        ASSERT_TRUE(update_uninstall_entry("/opt/Vx", true, 0));
        const std::string dir = reg_open_key(kUninstallKey, false)->dir;
        // Value part files that a killed run left inside the key; they carry entry value names, so
        // removing another folder drops them as well.
        for (const char* n : {"DisplayName", "InstallLocation", "EstimatedSize"})
            ASSERT_TRUE(write_file(dir + "/" + n + std::string(kPartSuffix), std::string_view("left by a kill"), false));
        // Whole keys that a killed run staged beside the entry, or moved aside with the entry in place.
        for (const char* beside : {".vxpart", ".vxold"}) {
            // The .vxpart and .vxold folders sit beside the key with a stale location, and each
            // run, whether it adds or removes, must clear them.
            ASSERT_TRUE(make_dirs(dir + beside));
            ASSERT_TRUE(write_file(dir + beside + "/InstallLocation", encoded_text("/opt/Stale"), false));
        }
        ASSERT_TRUE(update_uninstall_entry(c.folder, c.add, 0)) << c.what;
        EXPECT_EQ(beside_the_entry(), std::vector<std::string>{}) << c.what;
        auto key = reg_open_key(kUninstallKey, false);
        ASSERT_EQ(bool(key), c.kept) << c.what;
        if (!key) continue;
        // Where the entry stays it still names /opt/Vx: adding writes that folder again, and
        // removing /opt/Other leaves it as it was.
        EXPECT_EQ(*registry_text(*reg_query_value(*key, "InstallLocation")), "/opt/Vx") << c.what;
        EXPECT_EQ(part_files(dir), std::vector<std::string>{}) << c.what;
    }
}

TEST(AppsEntry, AKeyStoreThatCannotBeWrittenIsReported) {
    fixture::TempHome t;
    ASSERT_TRUE(write_file(t.path("blocker"), std::string_view("x"), false));
    // A registry root below a regular file makes every key open fail with ENOTDIR, and each of the
    // two calls wraps that error in its own message.
    setenv("VEXTRAL_REGISTRY", t.path("blocker/reg").c_str(), 1);
    auto r = update_uninstall_entry("/opt/Vx", true, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not update the installed apps list: " + os_error(ENOTDIR));
    EXPECT_EQ(edit_user_path("/opt/Vx", true).error(), "cannot open Environment key: " + os_error(ENOTDIR));
}

TEST(UserPath, TheProfileKeepsItsModeOwnerAndLinks) {
    fixture::TempHome t;
    std::string profile = t.path("home/.profile");
    ASSERT_TRUE(write_file(profile, std::string_view("umask 077\n"), false));
    ASSERT_EQ(chmod(profile.c_str(), 0600), 0);
    // The hard link gives the profile a second name, and that name must see the appended line, so
    // the profile is written in place and not replaced.
    ASSERT_EQ(link(profile.c_str(), t.path("profile-hardlink").c_str()), 0);
    // A dotfile manager's link to a file kept elsewhere.
    std::string kept = t.path("dotfiles/bash_profile");
    ASSERT_TRUE(make_dirs(t.path("dotfiles")));
    ASSERT_TRUE(write_file(kept, std::string_view(". ~/.profile\n"), false));
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    // The .bash_profile symlink must stay a link while its target in dotfiles gets the line,
    // keeping mode 0640 and its inode.
    ASSERT_EQ(symlink(kept.c_str(), t.path("home/.bash_profile").c_str()), 0);
    struct stat before, kept_before;
    ASSERT_EQ(stat(profile.c_str(), &before), 0);
    ASSERT_EQ(stat(kept.c_str(), &kept_before), 0);

    // A single add appends to both profiles through O_APPEND opens, so their mode, inode, owner,
    // group and links stay as they were.
    ASSERT_TRUE(edit_user_path("/k", true));
    struct stat after, kept_after, link_st;
    ASSERT_EQ(stat(profile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The two names are the profile and the hard link made above.
    EXPECT_EQ(after.st_nlink, 2u);
    std::string text = fixture::slurp(profile);
    EXPECT_TRUE(text.starts_with("umask 077\nif [ -r ")) << text;
    EXPECT_EQ(fixture::slurp(t.path("profile-hardlink")), text);
    ASSERT_EQ(lstat(t.path("home/.bash_profile").c_str(), &link_st), 0);
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    ASSERT_EQ(stat(kept.c_str(), &kept_after), 0);
    EXPECT_EQ(kept_after.st_mode & 07777, 0640u);
    EXPECT_EQ(kept_after.st_ino, kept_before.st_ino);
    EXPECT_NE(fixture::slurp(kept).find("added by vextral-setup"), std::string::npos);
}

TEST(UserPath, APathValueThatIsNoPlainFileIsNeitherReadNorReplaced) {
    // Fifo and DevZero are refused as files that are not regular, and Huge is refused with EFBIG.
    const std::pair<fixture::Odd, std::string> cases[] = {
        {fixture::Odd::Fifo, "not a regular file"},
        {fixture::Odd::DevZero, "not a regular file"},
        {fixture::Odd::Huge, os_error(EFBIG)},
    };
    for (const auto& [kind, why] : cases) {
        fixture::TempHome t;
        std::string value = reg_open_key(kEnvironmentKey, true)->dir + "/Path";
        fixture::make_odd(value, kind);
        struct stat before, after;
        ASSERT_EQ(lstat(value.c_str(), &before), 0);
        EXPECT_EQ(edit_user_path("/k", true).error(), "could not update your PATH: " + why);
        EXPECT_TRUE(edit_user_path("/k", false));  // removing from what cannot be read: nothing to do
        ASSERT_EQ(lstat(value.c_str(), &after), 0);
        // The same inode and size show that the odd file was neither replaced nor rewritten.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST(UserPath, AProfileThatIsNoPlainFileIsLeftAlone) {
    fixture::TempHome t;
    fixture::make_odd(t.path("home/.profile"), fixture::Odd::Fifo);
    // open_regular refuses the FIFO, so prepare fails before any profile or the snippet is
    // touched, and the pipe stays a pipe.
    EXPECT_EQ(edit_user_path("/k", true).error(), "could not update your PATH: not a regular file");
    struct stat st;
    ASSERT_EQ(lstat(t.path("home/.profile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(UserPath, AProfileLinkedToAFileNotMadeYetMakesThatFile) {
    fixture::TempHome t;
    ASSERT_TRUE(make_dirs(t.path("dotfiles")));
    // The link points at a file not made yet: open fails with ENOENT but lstat finds the link, so
    // apply opens through it with O_CREAT and makes the target.
    ASSERT_EQ(symlink(t.path("dotfiles/profile").c_str(), t.path("home/.profile").c_str()), 0);
    ASSERT_TRUE(edit_user_path("/k", true));
    struct stat st;
    ASSERT_EQ(lstat(t.path("home/.profile").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(fixture::slurp(t.path("dotfiles/profile")).ends_with("# added by vextral-setup\n"));
}

TEST(UserPath, AFailedStepLeavesTheValueTheSnippetAndTheProfilesAsTheyWere) {
    struct Case {
        const char* what;
        std::function<void(const fixture::TempHome&)> spoil;
        std::string why;
    };
    const std::string profile = "home/.profile";
    // Each spoil breaks one step of a second add: a profile that cannot be opened, HOME unset so
    // login_profiles fails, or a staging name already taken by a folder. Nothing commits until
    // every profile is read and every file staged, so each failure changes nothing.
    std::vector<Case> cases = {
        {"profile is a folder", [&](auto& t) { fixture::make_odd(t.path(profile), fixture::Odd::Folder); },
         os_error(EISDIR)},
        {"profile is a pipe", [&](auto& t) { fixture::make_odd(t.path(profile), fixture::Odd::Fifo); },
         "not a regular file"},
        {"profile links to /dev/null", [&](auto& t) { fixture::make_odd(t.path(profile), fixture::Odd::DevNull); },
         "not a regular file"},
        {"profile over 16 MiB", [&](auto& t) { fixture::make_odd(t.path(profile), fixture::Odd::Huge); },
         os_error(EFBIG)},
        {"HOME unset", [](auto& t) {
             // XDG_CONFIG_HOME keeps the snippet path resolvable, so the error comes from
             // login_profiles finding no HOME.
             setenv("XDG_CONFIG_HOME", t.path("home/.config").c_str(), 1);
             unsetenv("HOME");
         }, os_error(ENOENT)},
        {"the second profile is a pipe, the first lacks the line", [&](auto& t) {
             (void)write_file(t.path(profile), std::string_view("umask 022\n"), false);
             // The first profile lacks the line again, but prepare fails on the second profile
             // before apply runs, so the first gets no line either.
             fixture::make_odd(t.path("home/.bash_profile"), fixture::Odd::Fifo);
         }, "not a regular file"},
        {"the value cannot be staged", [](auto& t) { mkdir(t.path("home/.config/vextral/registry/Environment/Path.vxpart").c_str(), 0755); },
         os_error(EEXIST)},
        {"the snippet cannot be staged", [](auto& t) { mkdir(t.path("home/.config/vextral/path.sh.vxpart").c_str(), 0755); },
         os_error(EEXIST)},
    };
    if (geteuid() != 0)  // the superuser writes into a read-only file
        cases.push_back({"profile read-only", [&](auto& t) { chmod(t.path(profile).c_str(), 0444); }, os_error(EACCES)});
    for (const auto& c : cases) {
        fixture::TempHome t;
        ASSERT_TRUE(write_file(t.path(profile), std::string_view("umask 022\n"), false));
        ASSERT_TRUE(edit_user_path("/a", true));  // an earlier install's entry, snippet and profile line
        // The state the failed add must leave behind: the snippet text and the value bytes from
        // the /a install.
        const std::string snippet_before = fixture::slurp(t.path("home/.config/vextral/path.sh"));
        const RegistryValue value_before = *path_value();
        c.spoil(t);
        struct stat before{}, after{};
        // The profile's inode and size are compared instead of its text, because a spoil may have
        // turned it into a folder or a pipe.
        lstat(t.path(profile).c_str(), &before);
        auto r = edit_user_path("/k", true);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "could not update your PATH: " + c.why) << c.what;
        EXPECT_EQ(path_value()->bytes, value_before.bytes) << c.what;
        EXPECT_EQ(fixture::slurp(t.path("home/.config/vextral/path.sh")), snippet_before) << c.what;
        lstat(t.path(profile).c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
}

TEST(UserPath, AProfileWriteStoppedByTheFileSizeLimitIsCutBack) {
    fixture::TempHome t;
    const std::string profile = t.path("home/.profile");
    // With 4000 bytes and a limit of 4010, the small snippet and value files stage within the
    // limit, but appending the much longer source line to the profile crosses it.
    const std::string before(4000, '#');
    ASSERT_TRUE(write_file(profile, before, false));
    // In a child, so that the limit binds nothing else.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, the write returns EFBIG instead of killing the child, so apply's
        // undo runs and cuts the profile back to 4000 bytes.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{rlim_t(before.size() + 10), RLIM_INFINITY};
        // Exit code 2 marks a limit that could not be set; 1 marks a check that failed.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
        auto r = edit_user_path("/k", true);
        // Success needs the EFBIG message, the profile unchanged byte for byte, and no Path value,
        // since the profiles are applied before the value commits.
        bool ok = !r && r.error() == "could not update your PATH: " + os_error(EFBIG) &&
                  fixture::slurp(profile) == before && !path_value();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// The installed-apps entry read through one open key: the install folder that every value names,
// or none when there is no entry. A value missing, or values of two installs, fail the test.
std::optional<std::string> entry_folder(const std::string& what) {
    auto key = reg_open_key(kUninstallKey, false);
    if (!key) return std::nullopt;
    auto text = [&](const char* name) -> std::string {
        auto v = reg_query_value(*key, name);
        auto t = v ? registry_text(*v) : std::unexpected(v.error());
        EXPECT_TRUE(t) << what << ": " << name;
        return t ? *t : "<unreadable>";
    };
    // Every other value is checked against InstallLocation, so values from two installs show up as
    // a mismatch.
    std::string folder = text("InstallLocation");
    EXPECT_EQ(text("UninstallString"), "\"" + folder + "/uninstall\" --uninstall") << what;
    EXPECT_EQ(text("QuietUninstallString"), "\"" + folder + "/uninstall\" --uninstall --quiet") << what;
    EXPECT_EQ(text("DisplayIcon"), folder + "/uninstall") << what;
    // Comments is the user's own value, set after the first install; finding it shows that a
    // replaced entry carries it over.
    for (const char* name : {"DisplayName", "DisplayVersion", "Publisher", "URLInfoAbout", "Comments"})
        EXPECT_FALSE(text(name).empty()) << what << ": " << name;
    for (const char* name : {"NoModify", "NoRepair", "EstimatedSize"})
        EXPECT_TRUE(reg_query_value(*key, name)) << what << ": " << name;
    return folder;
}

// Two small kit files are enough for install_kit to run every step, registration included.
const std::vector<std::pair<std::string, std::string>> kKitFiles = {{"bin/vextral", "v"}, {"docs/a.md", "a"}};
void no_progress(uint32_t, std::string_view) {}

}  // namespace

// An install into t over the entry of an install into t0, killed at each change it makes to the
// entry in turn (also where the file system cannot exchange two folders): the entry is t0's or t's
// whole, with the value the earlier entry had beside the table's, and removing t0, then t, does
// what each should and leaves nothing beside the key.
TEST(AppsEntry, AKillAtAnyChangeOfTheEntryLeavesOneWholeEntry) {
    // Both passes run: one with the folder exchange available and one with it refused with EINVAL.
    for (bool exchange : {true, false}) {
        // n picks the change at which the run is killed; once a run finishes before reaching it,
        // every kill point has been tried and the loop ends.
        for (int n = 1;; n++) {
            ASSERT_LT(n, 200) << "the registration never ran to its end";
            const std::string what = (exchange ? "exchange, " : "no exchange, ") + std::string("kill ") + std::to_string(n);
            fixture::TempHome t;
            fixture::FakeKit fake(kKitFiles, t.path("setup-program"));
            const std::string t0 = t.path("t0"), t1 = t.path("t");
            ASSERT_TRUE(install_kit(fake.kit(), t0, true, true, no_progress));
            // A value outside the table, which a replacing install must keep.
            ASSERT_TRUE(reg_set_string(*reg_open_key(kUninstallKey, false), "Comments", "a value of the user's"));
            fixture::KillAt kill{parent_of(reg_open_key(kUninstallKey, false)->dir), exchange ? "" : "exchange",
                                 EINVAL};
            auto ended = kill.run(n, [&] { (void)install_kit(fake.kit(), t1, true, true, no_progress); });
            ASSERT_NE(ended, fixture::KillAt::Failed) << what;
            auto owner = entry_folder(what);
            if (ended == fixture::KillAt::Finished) {
                EXPECT_EQ(owner, t1) << what;
                EXPECT_EQ(beside_the_entry(), std::vector<std::string>{}) << what;
                break;
            }
            // Between the two renames without an exchange the entry is away until the next run.
            if (!owner && !exchange) owner = t0;
            // Wherever the kill lands, the entry is whole and names one install, t0 or t.
            ASSERT_TRUE(owner == t0 || owner == t1) << what << ": " << owner.value_or("<none>");
            // Uninstalling t0 deletes the entry only when its InstallLocation is t0; otherwise t's
            // entry stays for the second uninstall.
            ASSERT_TRUE(uninstall(t0)) << what;
            EXPECT_EQ(entry_folder(what), owner == t0 ? std::nullopt : std::optional(t1)) << what;
            ASSERT_TRUE(uninstall(t1)) << what;
            EXPECT_FALSE(reg_open_key(kUninstallKey, false)) << what;
            EXPECT_FALSE(is_folder(t1)) << what;
            EXPECT_EQ(beside_the_entry(), std::vector<std::string>{}) << what;
        }
    }
}

// An uninstall killed at each change it makes to the entry in turn: the entry is whole or gone,
// and the uninstall run again removes it and leaves nothing beside it.
TEST(AppsEntry, AKillWhileTheEntryIsRemovedLeavesItWholeOrGone) {
    // Each n kills the uninstall at a later change to the entry, until it runs to its end.
    for (int n = 1;; n++) {
        ASSERT_LT(n, 200) << "the removal never ran to its end";
        const std::string what = "kill " + std::to_string(n);
        fixture::TempHome t;
        fixture::FakeKit fake(kKitFiles, t.path("setup-program"));
        const std::string t0 = t.path("t0");
        ASSERT_TRUE(install_kit(fake.kit(), t0, true, true, no_progress));
        ASSERT_TRUE(reg_set_string(*reg_open_key(kUninstallKey, false), "Comments", "a value of the user's"));
        fixture::KillAt kill{parent_of(reg_open_key(kUninstallKey, false)->dir)};
        auto ended = kill.run(n, [&] { (void)uninstall(t0); });
        ASSERT_NE(ended, fixture::KillAt::Failed) << what;
        auto owner = entry_folder(what);
        // After a kill the entry is either gone or still whole and t0's.
        EXPECT_TRUE(!owner || owner == t0) << what << ": " << owner.value_or("");
        if (ended == fixture::KillAt::Finished) {
            EXPECT_FALSE(owner) << what;
            EXPECT_FALSE(is_folder(t0)) << what;
            break;
        }
        // Running the uninstall again must finish what the killed run began and leave no staged or
        // moved-aside key.
        ASSERT_TRUE(uninstall(t0)) << what;
        EXPECT_FALSE(reg_open_key(kUninstallKey, false)) << what;
        EXPECT_FALSE(is_folder(t0)) << what;
        EXPECT_EQ(beside_the_entry(), std::vector<std::string>{}) << what;
    }
}

// A reader that opens the entry and reads its values while other runs replace it again and again
// reads one install's values, or learns that the key it opened was replaced; never a mix, never
// no entry.
TEST(AppsEntry, AReaderSeesOneWholeEntryWhileItIsReplaced) {
    fixture::TempHome t;
    ASSERT_TRUE(update_uninstall_entry("/opt/A", true, 0));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child switches the entry between /opt/A and /opt/B 300 times and exits 1 on any
        // failed update.
        for (int i = 0; i < 300; i++)
            if (!update_uninstall_entry(i % 2 ? "/opt/A" : "/opt/B", true, 0)) _exit(1);
        _exit(0);
    }
    int whole = 0, replaced = 0, absent = 0, status = 0;
    std::vector<std::string> bad;
    for (bool running = true; running;) {
        // running is read before the key is opened, so one more read takes place after the child
        // has exited.
        running = waitpid(pid, &status, WNOHANG) == 0;
        auto key = reg_open_key(kUninstallKey, false);
        if (!key) {
            absent++;
            continue;
        }
        std::vector<std::string> texts;
        bool gone = false;
        for (const char* name : {"InstallLocation", "UninstallString", "QuietUninstallString", "DisplayIcon"}) {
            auto v = reg_query_value(*key, name);
            // kKeyDeleted means the opened key was replaced under the reader; it counts as
            // replaced, not as a mix.
            if (!v && v.error() == kKeyDeleted) gone = true;
            else texts.push_back(v ? registry_text(*v).value_or("<not text>") : os_error(v.error()));
        }
        if (gone) {
            replaced++;
            continue;
        }
        const std::string& f = texts[0];
        // An entry is whole when the three values built from the folder agree with
        // InstallLocation, as entry_folder also checks.
        if (texts[1] == "\"" + f + "/uninstall\" --uninstall" && texts[2] == texts[1] + " --quiet" &&
            texts[3] == f + "/uninstall")
            whole++;
        else if (bad.size() < 5)
            bad.push_back(texts[0] + " | " + texts[1] + " | " + texts[2] + " | " + texts[3]);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(bad, std::vector<std::string>{});
    // No read may find the entry missing, even while it is being replaced.
    EXPECT_EQ(absent, 0);
    EXPECT_GT(whole, 0) << replaced;
}
