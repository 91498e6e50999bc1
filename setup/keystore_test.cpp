/*
 * Checks the file-backed key store: where its root lies, how a key name maps to nested folders,
 * how a value file holds a type number, a newline and then the bytes, how text is read from the
 * string types, and that damaged or non-regular value files are refused. Each test gets a fresh
 * TempHome, so the root follows that home unless an environment variable moves it.
 */
#include "keystore.h"

#include <gtest/gtest.h>

#include "test_env.h"

using namespace vx::setup;

TEST(KeyStore, RootFollowsTheEnvironment) {
    fixture::TempHome t;
    EXPECT_EQ(*registry_root(), t.path("home/.config/vextral/registry"));
    // XDG_CONFIG_HOME takes the place of the home's .config; VEXTRAL_REGISTRY then wins over both
    // and names the root itself, with no vextral/registry added below it.
    setenv("XDG_CONFIG_HOME", t.path("cfg").c_str(), 1);
    EXPECT_EQ(*registry_root(), t.path("cfg/vextral/registry"));
    setenv("VEXTRAL_REGISTRY", t.path("reg").c_str(), 1);
    EXPECT_EQ(*registry_root(), t.path("reg"));
}

TEST(KeyStore, ValuesRoundTripWithTheirTypes) {
    fixture::TempHome t;
    // Without create, a missing key fails with ENOENT; each backslash in the name starts a nested
    // folder, so A\B is the folder A/B.
    EXPECT_EQ(reg_open_key("A\\B", false).error(), ENOENT);
    auto key = reg_open_key("A\\B", true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->dir, t.path("home/.config/vextral/registry/A/B"));
    ASSERT_TRUE(reg_set_string(*key, "S", "text"));
    ASSERT_TRUE(reg_set_string(*key, "E", "", REG_EXPAND_SZ));
    ASSERT_TRUE(reg_set_dword(*key, "D", 0x01020304));
    // A value file is its type number, a newline and then the bytes, and a string's bytes keep
    // their trailing NUL.
    EXPECT_EQ(fixture::slurp(key->dir + "/S"), std::string("1\ntext\0", 7));
    auto s = reg_query_value(*key, "S");
    EXPECT_EQ(s->value_type, REG_SZ);
    EXPECT_EQ(*registry_text(*s), "text");
    auto e = reg_query_value(*key, "E");
    EXPECT_EQ(e->bytes, std::string(1, '\0'));  // an empty text keeps its one NUL
    EXPECT_EQ(e->value_type, REG_EXPAND_SZ);
    auto d = reg_query_value(*key, "D");
    // A DWORD is kept little-endian, so 0x01020304 reads back as 04 03 02 01, and it has no text.
    EXPECT_EQ(d->bytes, "\x04\x03\x02\x01");
    EXPECT_EQ(registry_text(*d).error(), kBadValue);
    EXPECT_EQ(reg_query_value(*key, "missing").error(), ENOENT);
}

TEST(KeyStore, TextOfStringTypes) {
    EXPECT_EQ(*registry_text({std::string("a\0b\0\0", 5), REG_MULTI_SZ}), "a\nb");
    // From a plain string only the trailing NULs go and an inner NUL stays; a multi-string's parts
    // are joined with newlines.
    EXPECT_EQ(*registry_text({std::string("a\0b\0\0", 5), REG_SZ}), std::string("a\0b", 3));
    EXPECT_FALSE(registry_text({"x", REG_BINARY}));
}

TEST(KeyStore, DamagedValueFilesAreRefused) {
    fixture::TempHome t;
    auto key = reg_open_key("K", true);
    // Each body breaks the type-line layout: an empty file, a type field that is refused, a type
    // that is not a number, a type with no newline.
    for (const char* body : {"", "12\nx", "x1\nx", "1"}) {
        ASSERT_TRUE(write_file(key->dir + "/V", std::string_view(body), false));
        EXPECT_EQ(reg_query_value(*key, "V").error(), kBadValue) << body;
    }
}

TEST(KeyStore, DeleteTreeRemovesTheKeyAndBelow) {
    fixture::TempHome t;
    auto key = reg_open_key("K\\Sub", true);
    ASSERT_TRUE(reg_set_dword(*key, "N", 1));
    ASSERT_TRUE(reg_delete_tree("K"));
    EXPECT_FALSE(reg_open_key("K", false));
    // Deleting the parent takes its subkey and the subkey's value too; deleting the key once it is
    // gone fails.
    EXPECT_FALSE(reg_delete_tree("K"));
}

TEST(KeyStore, AValueThatIsNoPlainFileIsRefusedAtOnce) {
    const std::pair<fixture::Odd, int> cases[] = {
        {fixture::Odd::Fifo, kNotRegularFile},
        {fixture::Odd::DevZero, kNotRegularFile},
        {fixture::Odd::Huge, EFBIG},
        {fixture::Odd::Folder, EISDIR},
    };
    for (const auto& [kind, err] : cases) {
        fixture::TempHome t;
        auto key = reg_open_key("K", true);
        fixture::make_odd(key->dir + "/V", kind);
        EXPECT_EQ(reg_query_value(*key, "V").error(), err);
    }
    // The installed-apps entry whose location cannot be read is taken away, without waiting on it.
    fixture::TempHome t;
    fixture::make_odd(reg_open_key(kUninstallKey, true)->dir + "/InstallLocation", fixture::Odd::Fifo);
    // The location query fails with an error other than kKeyDeleted, so no text can name another
    // folder, and the entry is deleted.
    EXPECT_TRUE(update_uninstall_entry("/opt/Vx", false, 0));
    EXPECT_FALSE(reg_open_key(kUninstallKey, false));
}
