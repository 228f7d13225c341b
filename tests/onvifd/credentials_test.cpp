// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's access policy, users file and credential checks, on their own.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include "access.h"
#include "credentials.h"
#include "users.h"
}

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// ---- Access policy -------------------------------------------------------------------

TEST(TheDefaultAccessPolicy, GrantsEachClassToTheLevelsTheCoreNames)
{
    // Rows: access class; columns: Administrator, Operator, User, Anonymous.
    const struct {
        OnvifAccessClass access;
        bool allowed[4];
    } table[] = {
        {ONVIF_ACCESS_PRE_AUTH, {true, true, true, true}},
        {ONVIF_ACCESS_READ_SYSTEM, {true, true, true, false}},
        {ONVIF_ACCESS_READ_SYSTEM_SENSITIVE, {true, true, false, false}},
        {ONVIF_ACCESS_READ_SYSTEM_SECRET, {true, false, false, false}},
        {ONVIF_ACCESS_WRITE_SYSTEM, {true, false, false, false}},
        {ONVIF_ACCESS_UNRECOVERABLE, {true, false, false, false}},
        {ONVIF_ACCESS_READ_MEDIA, {true, true, true, false}},
        {ONVIF_ACCESS_ACTUATE, {true, true, false, false}},
    };
    for (const auto &row : table) {
        for (int level = 0; level < 4; level++) {
            SCOPED_TRACE(std::string(onvif_access_class_name(row.access)) + " for " +
                         onvif_level_name(static_cast<OnvifUserLevel>(level)));
            EXPECT_EQ(onvif_access_allowed(static_cast<OnvifUserLevel>(level), row.access) != 0,
                      row.allowed[level]);
        }
    }
}

TEST(AnOperation, HasTheAccessClassOfItsService)
{
    const struct {
        OnvifService service;
        const char *operation;
        bool known;
        OnvifAccessClass access;
    } table[] = {
        {ONVIF_SERVICE_IMAGING, "GetImagingSettings", true, ONVIF_ACCESS_READ_MEDIA},
        {ONVIF_SERVICE_IMAGING, "SetImagingSettings", true, ONVIF_ACCESS_ACTUATE},
        {ONVIF_SERVICE_IMAGING, "GetServiceCapabilities", true, ONVIF_ACCESS_PRE_AUTH},
        {ONVIF_SERVICE_DEVICE, "GetDeviceInformation", true, ONVIF_ACCESS_READ_SYSTEM},
        {ONVIF_SERVICE_DEVICE, "GetSystemDateAndTime", true, ONVIF_ACCESS_PRE_AUTH},
        {ONVIF_SERVICE_DEVICE, "GetUsers", true, ONVIF_ACCESS_READ_SYSTEM_SECRET},
        {ONVIF_SERVICE_DEVICE, "CreateUsers", true, ONVIF_ACCESS_WRITE_SYSTEM},
        {ONVIF_SERVICE_MEDIA, "GetProfiles", true, ONVIF_ACCESS_READ_MEDIA},
        {ONVIF_SERVICE_MEDIA, "CreateProfile", true, ONVIF_ACCESS_ACTUATE},
        // Nothing unknown runs unauthenticated.
        {ONVIF_SERVICE_DEVICE, "NoSuchOperation", false, ONVIF_ACCESS_UNRECOVERABLE},
        {ONVIF_SERVICE_IMAGING, "GetUsers", false, ONVIF_ACCESS_ACTUATE},
        {ONVIF_SERVICE_MEDIA, "", false, ONVIF_ACCESS_ACTUATE},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.operation);
        OnvifAccessClass access = ONVIF_ACCESS_PRE_AUTH;
        EXPECT_EQ(onvif_access_class_of(row.service, row.operation, &access) != 0, row.known);
        EXPECT_EQ(access, row.access);
    }
}

// Every operation that ONVIF's service texts give an access class has that class here.
TEST(TheAccessTable, AgreesWithOnvifsServiceTexts)
{
    const char *dir = g_getenv("ONVIF_SPECS_DOC");
    if (!dir || !g_file_test(dir, G_FILE_TEST_IS_DIR))
        GTEST_SKIP() << "ONVIF's doc/ folder is not beside the tree";
    const struct {
        const char *file;
        OnvifService service;
    } texts[] = {{"Core.xml", ONVIF_SERVICE_DEVICE},
                 {"Media.xml", ONVIF_SERVICE_MEDIA},
                 {"Imaging.xml", ONVIF_SERVICE_IMAGING}};
    // GLib's regular expressions: std::regex trips g++ 12's uninitialised-use warning
    // under the sanitizers.
    GRegex *access_re = g_regex_new(
        "<term>access class</term>\\s*<listitem>\\s*<para role=\"access\">([A-Z_]+)</para>",
        G_REGEX_OPTIMIZE, GRegexMatchFlags(0), nullptr);
    GRegex *tags = g_regex_new("<[^>]*>", GRegexCompileFlags(0), GRegexMatchFlags(0), nullptr);
    int checked = 0;
    for (const auto &text : texts) {
        std::ifstream in(std::string(dir) + "/" + text.file);
        std::stringstream all;
        all << in.rdbuf();
        const std::string xml = all.str();
        GMatchInfo *match = nullptr;
        g_regex_match(access_re, xml.c_str(), GRegexMatchFlags(0), &match);
        for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
            gint start = 0;
            g_match_info_fetch_pos(match, 0, &start, nullptr);
            size_t title = xml.rfind("<title>", static_cast<size_t>(start));
            size_t end = xml.find("</title>", title);
            const std::string raw = xml.substr(title + 7, end - title - 7);
            gchar *bare = g_regex_replace_literal(tags, raw.c_str(), -1, 0, "", GRegexMatchFlags(0),
                                                  nullptr);
            const std::string name = g_strstrip(bare);
            g_free(bare);
            // A section title such as "Get users": its operation is checked above.
            if (!g_regex_match_simple("^[A-Z][A-Za-z0-9]+$", name.c_str(), GRegexCompileFlags(0),
                                      GRegexMatchFlags(0)))
                continue;
            gchar *expected = g_match_info_fetch(match, 1);
            OnvifAccessClass access;
            SCOPED_TRACE(std::string(text.file) + ": " + name);
            EXPECT_TRUE(onvif_access_class_of(text.service, name.c_str(), &access));
            EXPECT_STREQ(onvif_access_class_name(access), expected);
            g_free(expected);
            checked++;
        }
        g_match_info_free(match);
    }
    g_regex_unref(tags);
    g_regex_unref(access_re);
    EXPECT_GT(checked, 100);
}

// ---- Users file ----------------------------------------------------------------------

class AUsersFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = g_dir_make_tmp("onvifd-users-XXXXXX", nullptr);
        ASSERT_NE(dir_, nullptr);
        path_ = std::string(dir_) + "/users";
    }
    void TearDown() override
    {
        g_unlink(path_.c_str());
        g_unlink(lock_path().c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }
    std::string lock_path() const { return std::string(dir_) + "/.users.lock"; }
    // The names in the users file's directory, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        GDir *dir = g_dir_open(dir_, 0, nullptr);
        const char *name;
        while (dir && (name = g_dir_read_name(dir)))
            names.push_back(name);
        if (dir)
            g_dir_close(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
    void write(const std::string &text, mode_t mode = 0600)
    {
        ASSERT_TRUE(g_file_set_contents(path_.c_str(), text.c_str(), -1, nullptr));
        ASSERT_EQ(g_chmod(path_.c_str(), mode), 0);
    }
    std::string contents() const
    {
        gchar *text = nullptr;
        if (!g_file_get_contents(path_.c_str(), &text, nullptr, nullptr))
            return "(none)";
        std::string out = text;
        g_free(text);
        return out;
    }
    static std::string password_of(OnvifUsers *users, const char *name)
    {
        char *password = nullptr;
        if (!onvif_users_lookup(users, name, nullptr, &password))
            return "(none)";
        std::string out = password;
        g_free(password);
        return out;
    }

    gchar *dir_ = nullptr;
    std::string path_;
};

// Names and passwords with every character that could forge a field or a line survive
// a write and a read.
TEST_F(AUsersFile, KeepsEveryCharacterOfNamesAndPasswords)
{
    write("");
    GError *error = nullptr;
    OnvifUsers *users = onvif_users_load(path_.c_str(), &error);
    ASSERT_NE(users, nullptr);
    const OnvifUserChange changes[] = {
        {"admin", "se cret%41 User evil x", ONVIF_LEVEL_ADMINISTRATOR},
        {"na me#1", "#%0A\"'\\", ONVIF_LEVEL_OPERATOR},
        {"J\xc3\xbcrgen", "p\xc3\xa4ss", ONVIF_LEVEL_USER},
    };
    ASSERT_TRUE(onvif_users_create(users, changes, G_N_ELEMENTS(changes), &error));
    onvif_users_free(users);

    struct stat st;
    ASSERT_EQ(g_stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = contents();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4); // a comment and three users
    EXPECT_THAT(text, Not(HasSubstr("evil x")));
    EXPECT_THAT(text, Not(HasSubstr("se cret")));

    users = onvif_users_load(path_.c_str(), &error);
    ASSERT_NE(users, nullptr) << error->message;
    EXPECT_EQ(onvif_users_count(users), 3u);
    for (const auto &change : changes) {
        OnvifUserLevel level;
        ASSERT_TRUE(onvif_users_lookup(users, change.name, &level, nullptr)) << change.name;
        EXPECT_EQ(level, change.level);
        EXPECT_EQ(password_of(users, change.name), change.password);
    }
    EXPECT_FALSE(onvif_users_lookup(users, "evil", nullptr, nullptr));
    onvif_users_free(users);
}

TEST_F(AUsersFile, IsRefusedWhenUnsafeOrMalformed)
{
    const struct {
        const char *text;
        mode_t mode;
        const char *message;
    } cases[] = {
        {"Administrator admin pw\n", 0640, "group or others may access it (mode 0640)"},
        {"Administrator admin pw\n", 0604, "group or others may access it (mode 0604)"},
        {"Administrator admin\n", 0600, ":1: expected LEVEL NAME PASSWORD"},
        {"# c\n\nRoot admin pw\n", 0600, ":3: unknown user level"},
        {"Anonymous guest pw\n", 0600, ":1: unknown user level"},
        {"User a%4 pw\n", 0600, ":1: malformed name"},
        {"User a%00b pw\n", 0600, ":1: malformed name"},
        {"User a %ff\n", 0600, ":1: malformed password"},
        {"User a pw\nOperator a other\n", 0600, ":2: the name occurs twice"},
        {"User a pw extra\n", 0600, ":1: expected LEVEL NAME PASSWORD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text, c.mode);
        GError *error = nullptr;
        EXPECT_EQ(onvif_users_load(path_.c_str(), &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_THAT(error->message, HasSubstr(c.message));
        EXPECT_THAT(error->message, Not(HasSubstr("pw")));
        g_error_free(error);
    }
}

TEST_F(AUsersFile, IsRefusedAtOnceWhenItIsNotARegularFile)
{
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    GError *error = nullptr;
    EXPECT_EQ(onvif_users_load(path_.c_str(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_THAT(error->message, HasSubstr("not a regular file"));
    g_error_free(error);
}

// Each change is all or nothing: a refusal anywhere leaves the store and the file as
// they were, and no error text carries a password.
TEST_F(AUsersFile, RefusesAWholeChangeWhenOnePartIsRefused)
{
    write("Administrator admin adminpw\n");
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    const std::string before = contents();
    const std::string long_name(ONVIF_USERNAME_MAX + 1, 'n');
    const std::string long_password(ONVIF_PASSWORD_MAX + 1, 'p');

    const struct {
        const char *what;
        std::vector<OnvifUserChange> create;
        OnvifUsersError error;
    } creates[] = {
        {"clash", {{"new1", "pw1", ONVIF_LEVEL_USER}, {"admin", "pw2", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_CLASH},
        {"clash inside", {{"twin", "pw1", ONVIF_LEVEL_USER}, {"twin", "pw2", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_CLASH},
        {"anonymous", {{"new1", "pw1", ONVIF_LEVEL_ANONYMOUS}},
         ONVIF_USERS_ERROR_ANONYMOUS_NOT_ALLOWED},
        {"empty password", {{"new1", "", ONVIF_LEVEL_USER}}, ONVIF_USERS_ERROR_PASSWORD},
        {"empty name", {{"", "pw1", ONVIF_LEVEL_USER}}, ONVIF_USERS_ERROR_USERNAME_TOO_SHORT},
        {"long name", {{long_name.c_str(), "pw1", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_TOO_LONG},
        {"long password", {{"new1", long_password.c_str(), ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_PASSWORD_TOO_LONG},
    };
    for (const auto &c : creates) {
        SCOPED_TRACE(c.what);
        GError *error = nullptr;
        EXPECT_FALSE(onvif_users_create(users, c.create.data(), c.create.size(), &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.error);
        EXPECT_THAT(error->message, Not(HasSubstr("pw")));
        g_error_free(error);
        EXPECT_EQ(onvif_users_count(users), 1u);
        EXPECT_EQ(contents(), before);
    }

    const char *deletes[] = {"admin", "nobody"};
    GError *error = nullptr;
    EXPECT_FALSE(onvif_users_delete(users, deletes, 2, &error));
    EXPECT_EQ(error->code, ONVIF_USERS_ERROR_USERNAME_MISSING);
    g_clear_error(&error);
    const OnvifUserChange sets[] = {{"admin", "newpw", ONVIF_LEVEL_OPERATOR},
                                    {"admin", nullptr, ONVIF_LEVEL_OPERATOR}};
    EXPECT_FALSE(onvif_users_set(users, sets, 2, &error));
    EXPECT_EQ(error->code, ONVIF_USERS_ERROR_PASSWORD_TOO_WEAK);
    g_clear_error(&error);
    EXPECT_EQ(password_of(users, "admin"), "adminpw");
    EXPECT_EQ(contents(), before);
    onvif_users_free(users);
}

TEST_F(AUsersFile, ReplacesTheFileForEachAcceptedChange)
{
    write("Administrator admin adminpw\n");
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    const OnvifUserChange add[] = {{"op", "oppw", ONVIF_LEVEL_OPERATOR}, {"gone", "gonepw", ONVIF_LEVEL_USER}};
    ASSERT_TRUE(onvif_users_create(users, add, 2, nullptr));
    const OnvifUserChange set[] = {{"op", "changed", ONVIF_LEVEL_USER}};
    ASSERT_TRUE(onvif_users_set(users, set, 1, nullptr));
    const char *gone[] = {"gone"};
    ASSERT_TRUE(onvif_users_delete(users, gone, 1, nullptr));
    onvif_users_free(users);

    users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    char **names = nullptr;
    OnvifUserLevel *levels = nullptr;
    onvif_users_list(users, &names, &levels);
    ASSERT_EQ(g_strv_length(names), 2u);
    EXPECT_STREQ(names[1], "op");
    EXPECT_EQ(levels[1], ONVIF_LEVEL_USER);
    EXPECT_EQ(password_of(users, "op"), "changed");
    g_strfreev(names);
    g_free(levels);
    // No temporary file is left beside it; the lock file stays, empty and the owner's only.
    EXPECT_EQ(entries(), (std::vector<std::string>{".users.lock", "users"}));
    struct stat st;
    ASSERT_EQ(g_stat(lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    onvif_users_free(users);
}

// A change that cannot be written changes nothing, in memory either.
TEST_F(AUsersFile, KeepsItsUsersWhenTheFileCannotBeReplaced)
{
    write("Administrator admin adminpw\n");
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(g_unlink(path_.c_str()), 0);
    ASSERT_EQ(g_unlink(lock_path().c_str()), 0);
    ASSERT_EQ(g_rmdir(dir_), 0); // the directory is gone: no temporary file can be made

    const OnvifUserChange add[] = {{"op", "oppw", ONVIF_LEVEL_OPERATOR}};
    GError *error = nullptr;
    EXPECT_FALSE(onvif_users_create(users, add, 1, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, ONVIF_USERS_ERROR_IO);
    g_error_free(error);
    EXPECT_EQ(onvif_users_count(users), 1u);
    EXPECT_FALSE(onvif_users_lookup(users, "op", nullptr, nullptr));
    onvif_users_free(users);
    ASSERT_EQ(g_mkdir(dir_, 0700), 0);
}

// A name or password is plain text: no control character that could hide in a log, a
// terminal or a C string. (A NUL never gets this far: the request reader refuses it.)
TEST_F(AUsersFile, RefusesNamesAndPasswordsWithControlCharacters)
{
    write("Administrator admin adminpw\n");
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    const std::string before = contents();
    const struct {
        const char *name, *password;
    } cases[] = {
        {"nul\x01x", "pw-1"},     {"tab\tname", "pw-1"},  {"line\nbreak", "pw-1"},
        {"del\x7f", "pw-1"},      {"nel\xc2\x85", "pw-1"}, {"latin\xff", "pw-1"},
        {"esc", "pw\x1b[2J"},     {"cr", "pw\r"},          {"lf", "pw\nUser evil x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OnvifUserChange create[] = {{c.name, c.password, ONVIF_LEVEL_USER}};
        GError *error = nullptr;
        EXPECT_FALSE(onvif_users_create(users, create, 1, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ONVIF_USERS_ERROR_INVALID_TEXT);
        EXPECT_THAT(error->message, Not(HasSubstr("pw")));
        g_clear_error(&error);
        const OnvifUserChange set[] = {{"admin", c.password, ONVIF_LEVEL_ADMINISTRATOR}};
        if (strcmp(c.password, "pw-1") != 0) {
            EXPECT_FALSE(onvif_users_set(users, set, 1, &error));
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, ONVIF_USERS_ERROR_INVALID_TEXT);
            g_clear_error(&error);
        }
        EXPECT_EQ(contents(), before);
    }
    // A name that no change could store is nobody, whatever a file holds.
    write("Administrator admin%01 adminpw\n");
    onvif_users_free(users);
    users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    EXPECT_FALSE(onvif_users_lookup(users, "admin\x01", nullptr, nullptr));
    onvif_users_free(users);
}

// No change leaves the users without an Administrator, however it is spelt.
TEST_F(AUsersFile, KeepsAnAdministratorWhateverTheChange)
{
    const struct {
        const char *what, *file;
        std::function<gboolean(OnvifUsers *, GError **)> change;
    } cases[] = {
        {"delete the last", "Administrator a1 pw\nOperator op pw\n",
         [](OnvifUsers *u, GError **e) {
             const char *names[] = {"a1"};
             return onvif_users_delete(u, names, 1, e);
         }},
        {"delete every user", "Administrator a1 pw\nOperator op pw\n",
         [](OnvifUsers *u, GError **e) {
             const char *names[] = {"op", "a1"};
             return onvif_users_delete(u, names, 2, e);
         }},
        {"demote the last", "Administrator a1 pw\n",
         [](OnvifUsers *u, GError **e) {
             const OnvifUserChange set[] = {{"a1", "pw", ONVIF_LEVEL_OPERATOR}};
             return onvif_users_set(u, set, 1, e);
         }},
        {"demote both of two", "Administrator a1 pw\nAdministrator a2 pw\n",
         [](OnvifUsers *u, GError **e) {
             const OnvifUserChange set[] = {{"a1", "pw", ONVIF_LEVEL_USER}, {"a2", "pw", ONVIF_LEVEL_USER}};
             return onvif_users_set(u, set, 2, e);
         }},
        {"put the last as User", "Administrator a1 pw\n",
         [](OnvifUsers *u, GError **e) {
             const OnvifUserChange put = {"a1", "pw", ONVIF_LEVEL_USER};
             return onvif_users_put(u, &put, e);
         }},
        {"a first user who is no Administrator", "",
         [](OnvifUsers *u, GError **e) {
             const OnvifUserChange create[] = {{"op", "pw", ONVIF_LEVEL_OPERATOR}};
             return onvif_users_create(u, create, 1, e);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file);
        OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
        ASSERT_NE(users, nullptr);
        GError *error = nullptr;
        EXPECT_FALSE(c.change(users, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ONVIF_USERS_ERROR_LAST_ADMINISTRATOR);
        g_clear_error(&error);
        EXPECT_EQ(contents(), c.file);
        onvif_users_free(users);
    }
}

// Two programs changing the file at once (the daemon and ws-imaging-onvifd-user, or two
// requests): each change reads, checks and writes under the one lock, so neither is lost
// and two Administrators deleting each other leave one.
TEST_F(AUsersFile, SerialisesChangesOfTwoProgramsAtOnce)
{
    const char *const both_admins = "Administrator a1 pw1\nAdministrator a2 pw2\n";
    const struct {
        const char *what;
        std::function<gboolean(OnvifUsers *)> first, second;
        int accepted;              // how many of the two go through
        std::vector<std::string> after; // the users either way, sorted
    } cases[] = {
        {"two Administrators deleting each other",
         [](OnvifUsers *u) {
             const char *names[] = {"a2"};
             return onvif_users_delete(u, names, 1, nullptr);
         },
         [](OnvifUsers *u) {
             const char *names[] = {"a1"};
             return onvif_users_delete(u, names, 1, nullptr);
         },
         1, {}},
        {"two users created at once",
         [](OnvifUsers *u) {
             const OnvifUserChange c[] = {{"x", "pwx", ONVIF_LEVEL_USER}};
             return onvif_users_create(u, c, 1, nullptr);
         },
         [](OnvifUsers *u) {
             const OnvifUserChange c[] = {{"y", "pwy", ONVIF_LEVEL_USER}};
             return onvif_users_create(u, c, 1, nullptr);
         },
         2, {"a1", "a2", "x", "y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 100; round++) {
            write(both_admins);
            OnvifUsers *a = onvif_users_load(path_.c_str(), nullptr);
            OnvifUsers *b = onvif_users_load(path_.c_str(), nullptr);
            ASSERT_TRUE(a && b);
            std::atomic<int> ready{0};
            gboolean ok_a = FALSE, ok_b = FALSE;
            auto run = [&ready](const std::function<gboolean(OnvifUsers *)> &f, OnvifUsers *u, gboolean *ok) {
                ready++;
                while (ready.load() < 2)
                    std::this_thread::yield();
                *ok = f(u);
            };
            std::thread ta(run, std::cref(c.first), a, &ok_a);
            std::thread tb(run, std::cref(c.second), b, &ok_b);
            ta.join();
            tb.join();
            onvif_users_free(a);
            onvif_users_free(b);
            ASSERT_EQ((ok_a ? 1 : 0) + (ok_b ? 1 : 0), c.accepted) << "round " << round;

            OnvifUsers *now = onvif_users_load(path_.c_str(), nullptr);
            ASSERT_NE(now, nullptr);
            char **names = nullptr;
            OnvifUserLevel *levels = nullptr;
            onvif_users_list(now, &names, &levels);
            std::vector<std::string> after(names, names + g_strv_length(names));
            std::sort(after.begin(), after.end());
            const bool admin = std::count(levels, levels + after.size(), ONVIF_LEVEL_ADMINISTRATOR) > 0;
            g_strfreev(names);
            g_free(levels);
            onvif_users_free(now);
            ASSERT_TRUE(admin) << "round " << round;
            if (!c.after.empty())
                ASSERT_EQ(after, c.after) << "round " << round;
            else
                ASSERT_EQ(after.size(), 1u) << "round " << round;
        }
    }
}

// A writer killed between making its temporary file and renaming it leaves every password
// beside the file: the next program to load it (the daemon at start, the command) removes
// those, and nothing else.
TEST_F(AUsersFile, RemovesTheTemporaryFilesOfAKilledWriterOnLoad)
{
    const struct {
        const char *name;
        bool removed;
    } cases[] = {
        {".users.AbC123", true},  {".users.zz09ZZ", true},   {".users.lock", false},
        {".users.AbC12", false},  {".users.AbC1234", false}, {".users.AbC-12", false},
        {".other.AbC123", false}, {"users.AbC123", false},   {".usersAbC1234", false},
    };
    write("Administrator admin adminpw\n");
    for (const auto &c : cases) {
        const std::string planted = std::string(dir_) + "/" + c.name;
        ASSERT_TRUE(g_file_set_contents(planted.c_str(), "Administrator admin adminpw\n", -1, nullptr));
    }
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    onvif_users_free(users);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = std::string(dir_) + "/" + c.name;
        EXPECT_EQ(!g_file_test(planted.c_str(), G_FILE_TEST_EXISTS), c.removed);
        if (!c.removed && strcmp(c.name, ".users.lock") != 0)
            g_unlink(planted.c_str());
    }
}

// ---- Credentials ---------------------------------------------------------------------

constexpr const char *DIGEST_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char *TEXT_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-username-token-profile-1.0#PasswordText";
constexpr gint64 NOW = G_GINT64_CONSTANT(1798200000) * G_USEC_PER_SEC; // 2026-12-25

char *lookup_password(const char *user, gpointer)
{
    if (g_strcmp0(user, "admin") == 0)
        return g_strdup("secret");
    return nullptr;
}

std::string iso8601(gint64 us)
{
    GDateTime *t = g_date_time_new_from_unix_utc(us / G_USEC_PER_SEC);
    gchar *text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
    std::string out = text;
    g_free(text);
    g_date_time_unref(t);
    return out;
}

// Base64(SHA-1(nonce + created + password)), as a client computes it.
std::string password_digest(const std::string &nonce, const std::string &created,
                            const std::string &password)
{
    gsize len = 0;
    guchar *bytes = g_base64_decode(nonce.c_str(), &len);
    GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, bytes, len);
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(created.data()), created.size());
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(password.data()), password.size());
    guint8 digest[20];
    gsize n = sizeof digest;
    g_checksum_get_digest(sha1, digest, &n);
    g_checksum_free(sha1);
    g_free(bytes);
    gchar *b64 = g_base64_encode(digest, n);
    std::string out = b64;
    g_free(b64);
    return out;
}

std::string nonce_b64(int n)
{
    std::string raw = "nonce-" + std::to_string(n) + "-0123456789";
    gchar *b64 = g_base64_encode(reinterpret_cast<const guchar *>(raw.data()), raw.size());
    std::string out = b64;
    g_free(b64);
    return out;
}

class Credentials : public ::testing::Test {
protected:
    void SetUp() override { credentials_ = onvif_credentials_new("camera"); }
    void TearDown() override { onvif_credentials_free(credentials_); }

    OnvifCredentialsResult token(const char *user, const char *password, const char *type,
                                 const std::string &nonce, const std::string &created,
                                 bool with_nonce = true, bool with_created = true,
                                 gint64 now = NOW)
    {
        const std::string digest = password_digest(nonce, created, password);
        OnvifUsernameToken t{};
        t.username = user;
        t.password = g_strcmp0(type, TEXT_TYPE) == 0 ? password : digest.c_str();
        t.password_type = type;
        t.nonce = with_nonce ? nonce.c_str() : nullptr;
        t.created = with_created ? created.c_str() : nullptr;
        return onvif_credentials_check_token(credentials_, &t, lookup_password, nullptr, now);
    }

    OnvifCredentials *credentials_ = nullptr;
};

TEST_F(Credentials, AcceptOnlyAFreshPasswordDigestToken)
{
    const std::string now = iso8601(NOW);
    const struct {
        const char *what;
        const char *user, *password, *type;
        std::string created;
        bool with_nonce, with_created;
        OnvifCredentialsResult result;
    } cases[] = {
        {"right", "admin", "secret", DIGEST_TYPE, now, true, true, ONVIF_CREDENTIALS_OK},
        {"wrong password", "admin", "guess", DIGEST_TYPE, now, true, true,
         ONVIF_CREDENTIALS_WRONG},
        {"unknown user", "root", "secret", DIGEST_TYPE, now, true, true, ONVIF_CREDENTIALS_WRONG},
        {"password as text", "admin", "secret", TEXT_TYPE, now, true, true,
         ONVIF_CREDENTIALS_REFUSED},
        {"no type", "admin", "secret", nullptr, now, true, true, ONVIF_CREDENTIALS_REFUSED},
        {"no nonce", "admin", "secret", DIGEST_TYPE, now, false, true, ONVIF_CREDENTIALS_REFUSED},
        {"no created", "admin", "secret", DIGEST_TYPE, now, true, false,
         ONVIF_CREDENTIALS_REFUSED},
        {"created too old", "admin", "secret", DIGEST_TYPE,
         iso8601(NOW - (ONVIF_CLOCK_WINDOW_S + 1) * G_USEC_PER_SEC), true, true,
         ONVIF_CREDENTIALS_EXPIRED},
        {"created ahead", "admin", "secret", DIGEST_TYPE,
         iso8601(NOW + (ONVIF_CLOCK_WINDOW_S + 1) * G_USEC_PER_SEC), true, true,
         ONVIF_CREDENTIALS_EXPIRED},
        {"created inside the window", "admin", "secret", DIGEST_TYPE,
         iso8601(NOW - (ONVIF_CLOCK_WINDOW_S - 1) * G_USEC_PER_SEC), true, true,
         ONVIF_CREDENTIALS_OK},
        {"created not a time", "admin", "secret", DIGEST_TYPE, "yesterday", true, true,
         ONVIF_CREDENTIALS_REFUSED},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(token(c.user, c.password, c.type ? c.type : nullptr, nonce_b64(n++), c.created,
                        c.with_nonce, c.with_created),
                  c.result);
    }
}

TEST_F(Credentials, RefuseATokenWhoseNonceWasSeenInsideTheWindow)
{
    const std::string created = iso8601(NOW);
    EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(1), created), ONVIF_CREDENTIALS_OK);
    EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(1), created),
              ONVIF_CREDENTIALS_REPLAYED);
    EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(2), created), ONVIF_CREDENTIALS_OK);
}

// The cache is bounded, and what it forgets can still not be replayed.
TEST_F(Credentials, StayBoundedWithoutLettingAnEvictedNonceBack)
{
    const gint64 first = NOW - 250 * G_USEC_PER_SEC;
    auto created = [&](int i) { return iso8601(first + i / 20 * G_USEC_PER_SEC); };
    for (int i = 0; i <= ONVIF_REPLAY_CACHE_MAX; i++)
        ASSERT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(i), created(i)),
                  ONVIF_CREDENTIALS_OK)
            << i;
    // The first token was forgotten to make room; it is still refused.
    EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(0), created(0)),
              ONVIF_CREDENTIALS_EXPIRED);
    EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(ONVIF_REPLAY_CACHE_MAX),
                    created(ONVIF_REPLAY_CACHE_MAX)),
              ONVIF_CREDENTIALS_REPLAYED);
}

// ---- HTTP Digest ----

std::string md5_or_sha256(GChecksumType type, const std::string &text)
{
    gchar *hex = g_compute_checksum_for_string(type, text.c_str(), -1);
    std::string out = hex;
    g_free(hex);
    return out;
}

// @text with the first @part taken out.
std::string without(std::string text, const std::string &part)
{
    size_t at = text.find(part);
    if (at != std::string::npos)
        text.erase(at, part.size());
    return text;
}

// The nonce of a challenge header.
std::string nonce_of(const char *challenge)
{
    const char *start = std::strstr(challenge, "nonce=\"");
    EXPECT_NE(start, nullptr) << challenge;
    if (!start)
        return "";
    start += 7;
    return std::string(start, std::strcspn(start, "\""));
}

std::string authorization(GChecksumType type, const char *algorithm, const std::string &user,
                          const std::string &password, const std::string &nonce,
                          const char *method, const char *uri, const char *nc,
                          const char *realm = "camera")
{
    const std::string ha1 = md5_or_sha256(type, user + ":" + realm + ":" + password);
    const std::string ha2 = md5_or_sha256(type, std::string(method) + ":" + uri);
    const std::string response =
        md5_or_sha256(type, ha1 + ":" + nonce + ":" + nc + ":abcdef:auth:" + ha2);
    return std::string("Digest username=\"") + user + "\", realm=\"" + realm + "\", nonce=\"" +
           nonce + "\", uri=\"" + uri + "\", algorithm=" + algorithm + ", qop=auth, nc=" + nc +
           ", cnonce=\"abcdef\", response=\"" + response + "\"";
}

TEST_F(Credentials, AcceptARightDigestAnswerToOurChallenge)
{
    char **challenge = onvif_credentials_challenge(credentials_, FALSE, NOW);
    ASSERT_EQ(g_strv_length(challenge), 2u);
    EXPECT_THAT(challenge[0], HasSubstr("algorithm=SHA-256"));
    EXPECT_THAT(challenge[1], HasSubstr("algorithm=MD5"));
    EXPECT_THAT(challenge[0], HasSubstr("qop=\"auth\""));
    const std::string nonce = nonce_of(challenge[0]);
    g_strfreev(challenge);
    std::string forged = nonce;
    forged[20] = forged[20] == 'a' ? 'b' : 'a';

    const struct {
        const char *what;
        std::string header;
        const char *uri;
        gint64 now;
        OnvifCredentialsResult result;
    } cases[] = {
        {"SHA-256",
         authorization(G_CHECKSUM_SHA256, "SHA-256", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000001"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_OK},
        {"MD5, next count",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000002"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_OK},
        {"count replayed",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000002"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REPLAYED},
        {"wrong password",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "guess", nonce, "POST",
                       "/onvif/imaging_service", "00000003"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_WRONG},
        {"unknown user",
         authorization(G_CHECKSUM_MD5, "MD5", "root", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000003"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_WRONG},
        {"another uri",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/device_service", "00000003"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"another realm",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000003", "other"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"a nonce not ours",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", forged, "POST",
                       "/onvif/imaging_service", "00000001"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"sessions are not offered",
         authorization(G_CHECKSUM_MD5, "MD5-sess", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000004"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"an old nonce",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "00000005"),
         "/onvif/imaging_service", NOW + (ONVIF_DIGEST_NONCE_LIFETIME_S + 1) * G_USEC_PER_SEC,
         ONVIF_CREDENTIALS_STALE},
        {"basic", "Basic YWRtaW46c2VjcmV0", "/onvif/imaging_service", NOW,
         ONVIF_CREDENTIALS_REFUSED},
        {"no qop",
         without(authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                               "/onvif/imaging_service", "00000006"),
                 "qop=auth, "),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char *user = nullptr;
        EXPECT_EQ(onvif_credentials_check_digest(credentials_, c.header.c_str(), "POST", c.uri,
                                                 lookup_password, nullptr, c.now, &user),
                  c.result);
        if (c.result == ONVIF_CREDENTIALS_OK)
            EXPECT_STREQ(user, "admin");
        else
            EXPECT_EQ(user, nullptr);
        g_free(user);
    }
}

} // namespace
