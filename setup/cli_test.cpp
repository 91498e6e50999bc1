/*
 * Tests run_command_line from end to end against a temporary home folder and a fake kit, catching
 * standard error with googletest's capture so each case can compare the exact text printed. run()
 * passes the arguments and the dialogs, or a default set of dialogs, and returns the exit status
 * with the captured text. The cases cover usage errors, the install's progress and failure text,
 * how the removal folder is chosen from either option, the confirmation dialog, and an uninstaller
 * whose own install is already gone.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include "keystore.h"
#include "test_env.h"

using namespace vx::setup;

namespace {

struct Outcome {
    int status;
    std::string err;
};

// Records each question and each message so a test can check what the user would have seen;
// display and answer set what open and ask return.
struct FakeDialogs {
    bool display = true;
    bool answer = true;
    std::vector<std::string> asked, told;
    // The lambdas capture this, so the Dialogs returned must not outlive the FakeDialogs; run()
    // uses them only within the one call.
    Dialogs get() {
        return {[this] { return display; },
                [this](const std::string& q) { asked.push_back(q); return answer; },
                [this](const std::string& m) { told.push_back(m); }};
    }
};

Outcome run(const Kit& kit, std::vector<std::string> args, FakeDialogs* d = nullptr) {
    // Used when a test passes no dialogs: it has a display and answers Yes, so a removal without
    // --quiet goes ahead.
    FakeDialogs none;
    ::testing::internal::CaptureStderr();
    int status = run_command_line(args, kit, (d ? d : &none)->get());
    return {status, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(CommandLine, UsageErrors) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    // Each of these ends in the usage branch: --target with no value or with an option after it,
    // an unknown or wrongly cased option, a bare folder, an empty word, and a word after
    // "--uninstall --quiet", since a folder is taken only right after --uninstall.
    const std::vector<std::vector<std::string>> bad = {
        {"--target"}, {"--target", "--no-path"}, {"--bogus"}, {"--QUIET"}, {t.path("V")}, {""},
        {"--quiet", "-x"}, {"--uninstall", "--quiet", "extra"},
    };
    for (const auto& args : bad) {
        Outcome r = run(fake.kit(), args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, kUsage) << args[0];
    }
    // No usage error gets as far as the install, so nothing is made under the home folder.
    EXPECT_FALSE(is_folder(t.path("home/.local")));
}

TEST(CommandLine, InstallPrintsProgressAndFailsWithItsText) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    Outcome r = run(fake.kit(), {"--quiet"});
    EXPECT_EQ(r.status, 0);
    // The percent is k*90/n over the two payload entries, with the manifest first (0, then 1*90/2
    // = 45), followed by the fixed 93, 97 and 100 steps.
    EXPECT_EQ(r.err,
              "[setup   0%] Installing MANIFEST.sha256...\n"
              "[setup  45%] Installing bin/vextral...\n"
              "[setup  93%] Adding the vextral command to your PATH...\n"
              "[setup  97%] Adding Vextral to your installed apps...\n"
              "[setup 100%] Installation complete.\n");
    EXPECT_TRUE(is_file(t.path("home/.local/share/Vextral/4.0/bin/vextral")));
    // An empty value does not start with "--", so the parser takes it; check_target refuses it,
    // which gives status 1 and the doubled space after the colon.
    r = run(fake.kit(), {"--target", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "setup failed:  is not a full path (like /opt/Tools/Vextral)\n");
}

TEST(CommandLine, UninstallChoosesTheFolderFromEitherOption) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    std::string x = t.path("X");
    // Every form removes x: the last folder assigned wins, so a later --target overrides the value
    // after --uninstall, and "--uninstall --target" takes no value after --uninstall because the
    // next word starts with "--".
    const std::vector<std::vector<std::string>> forms = {
        {"--target", x, "--uninstall", "--quiet"},
        {"--uninstall", t.path("Y"), "--target", x, "--quiet"},
        {"--quiet", "--uninstall", "--target", x},
        {"--uninstall", x, "--no-path", "--quiet"},
    };
    for (const auto& args : forms) {
        // Each form needs a new install of x to remove; this install also adds x to the Path
        // value.
        ASSERT_EQ(run(fake.kit(), {"--target", x, "--no-register"}).status, 0);
        Outcome r = run(fake.kit(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(is_folder(x)) << args[0];
        // After each removal the Path value reads empty again, so the removal took out what the
        // install added.
        auto v = reg_query_value(*reg_open_key(kEnvironmentKey, false), "Path");
        EXPECT_EQ(*registry_text(*v), "");
    }
    // "-x" does not start with "--", so it becomes the folder; the removal refuses it and the
    // quiet run reports status 1.
    Outcome r = run(fake.kit(), {"--uninstall", "-x", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uninstall failed: -x is not a Vextral install made by this setup; nothing was removed\n");
}

TEST(CommandLine, UninstallAsksAndRefusesWithoutAWayToAsk) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    std::string x = t.path("X");
    ASSERT_EQ(run(fake.kit(), {"--target", x}).status, 0);

    // Without --quiet, a display that cannot be reached stops the removal before anything is
    // touched.
    FakeDialogs no_display;
    no_display.display = false;
    Outcome r = run(fake.kit(), {"--uninstall", x}, &no_display);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uninstall refused: there is no display to ask whether to remove the Vextral toolchain from " +
                         x + "; add --quiet to remove it without asking\n");
    EXPECT_TRUE(is_file(x + "/bin/vextral"));

    // Answering No returns 1 with nothing printed and the files kept; the question names the
    // folder.
    FakeDialogs says_no;
    says_no.answer = false;
    r = run(fake.kit(), {"--uninstall", x}, &says_no);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(says_no.asked, std::vector<std::string>{"Remove the Vextral toolchain from " + x + "?"});
    EXPECT_TRUE(is_file(x + "/bin/vextral"));

    FakeDialogs says_yes;
    r = run(fake.kit(), {"--uninstall", x}, &says_yes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(says_yes.told,
              std::vector<std::string>{"Vextral was removed. Files you saved yourself were left where they are."});
    EXPECT_FALSE(is_folder(x));

    // A second removal fails; its text goes both to the dialog through tell and to standard error.
    r = run(fake.kit(), {"--uninstall", x}, &says_yes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(says_yes.told.back(), x + " is not a Vextral install made by this setup; nothing was removed");
    EXPECT_EQ(r.err, "uninstall failed: " + says_yes.told.back() + "\n");
}

TEST(CommandLine, ALeftoverUninstallerNeverRemovesAnotherInstall) {
    fixture::TempHome t;
    fixture::FakeKit fake({{"bin/vextral", "v"}}, t.path("setup-program"));
    std::string x = t.path("X");
    ASSERT_EQ(run(fake.kit(), {"--no-path"}).status, 0);  // into the default folder
    ASSERT_EQ(run(fake.kit(), {"--target", x, "--no-path"}).status, 0);
    Kit from_x = fake.kit();
    // self names X's uninstaller, so uninstall_folder picks X by the uninstaller's file name
    // without reading /proc/self/exe.
    from_x.self = x + "/uninstall";  // running as X's uninstaller
    Outcome r = run(from_x, {"--uninstall", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(is_file(x + "/bin/vextral"));
    // The uninstaller file stays beside the removed files.
    EXPECT_TRUE(is_file(x + "/uninstall"));
    // Run again, it finds no install beside itself and refuses rather than look elsewhere.
    r = run(from_x, {"--uninstall", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uninstall failed: " + x + " is not a Vextral install made by this setup; nothing was removed\n");
    // The install in the default folder is still whole.
    EXPECT_TRUE(is_file(default_target() + "/bin/vextral"));
    EXPECT_TRUE(is_file(default_target() + "/.vextral-install"));
}
