// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's access policy, users file and credential checks, on their own.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
        // Indexed by the numeric value of OnvifUserLevel, because the loop below casts 0 to 3
        // straight to that enum. The columns therefore hold only while the enum runs
        // Administrator, Operator, User, Anonymous from zero; a level inserted or moved there
        // needs its column moved here.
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
            // The C function returns an int-like truth value, so it is turned into a bool first;
            // any non-zero answer counts as allowed. Comparing it raw would fail for a true value
            // other than 1.
            EXPECT_EQ(onvif_access_allowed(static_cast<OnvifUserLevel>(level), row.access) != 0,
                      row.allowed[level]);
        }
    }
}

// Looks up one operation per row and compares both results of the lookup: whether the operation is
// known to that service, and the class written through the pointer. The pair matters, since the
// same name may be known to one service and unknown to another, as GetUsers is to the device and
// imaging services.
TEST(AnOperation, HasTheAccessClassOfItsService)
{
    const struct {
        OnvifService service;
        const char *operation;
        bool known;
        // Checked for unknown operations too. A failed lookup must still write a class:
        // UNRECOVERABLE for the device service, and ACTUATE for the imaging, media and media2 rows
        // here. By the policy table above, neither of these is open to Anonymous.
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
        {ONVIF_SERVICE_MEDIA2, "GetProfiles", true, ONVIF_ACCESS_READ_MEDIA},
        {ONVIF_SERVICE_MEDIA2, "AddConfiguration", true, ONVIF_ACCESS_ACTUATE},
        {ONVIF_SERVICE_MEDIA2, "GetServiceCapabilities", true, ONVIF_ACCESS_PRE_AUTH},
        // Nothing unknown runs unauthenticated.
        {ONVIF_SERVICE_DEVICE, "NoSuchOperation", false, ONVIF_ACCESS_UNRECOVERABLE},
        {ONVIF_SERVICE_IMAGING, "GetUsers", false, ONVIF_ACCESS_ACTUATE},
        {ONVIF_SERVICE_MEDIA, "", false, ONVIF_ACCESS_ACTUATE},
        {ONVIF_SERVICE_MEDIA2, "GetProfile", false, ONVIF_ACCESS_ACTUATE},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.operation);
        // Starts at the class that is open to everyone, so a lookup that fails without writing its
        // result cannot pass: the unknown rows expect UNRECOVERABLE or ACTUATE and would find
        // PRE_AUTH instead.
        OnvifAccessClass access = ONVIF_ACCESS_PRE_AUTH;
        EXPECT_EQ(onvif_access_class_of(row.service, row.operation, &access) != 0, row.known);
        EXPECT_EQ(access, row.access);
    }
}

// The tables' lookups are binary searches: a row out of order, or a second row of one
// operation, would be missed and its operation classed, gated and offered as unknown.
TEST(TheOperationTables, AreSortedByNameWithOneRowEach)
{
// Each .def file is a list of SERVED and UNSERVED rows. With these definitions a row shrinks to
// its operation name as a string literal and a comma, so including the file inside braces makes an
// array of names in the file's own order. The access and bus arguments are dropped.
#define SERVED(op, access, bus) #op,
#define UNSERVED(op, access) #op,
    static const char *const device[] = {
#include "device_operations.def"
    };
    static const char *const media[] = {
#include "media_operations.def"
    };
    static const char *const imaging[] = {
#include "imaging_operations.def"
    };
    static const char *const media2[] = {
#include "media2_operations.def"
    };
#undef SERVED
#undef UNSERVED
    // The arrays have different lengths, so each is carried as a pointer and a row count. The
    // count has to be taken here with G_N_ELEMENTS, while the array type is still known.
    const struct {
        const char *name;
        const char *const *rows;
        size_t n;
    } tables[] = {{"device", device, G_N_ELEMENTS(device)},
                  {"media", media, G_N_ELEMENTS(media)},
                  {"imaging", imaging, G_N_ELEMENTS(imaging)},
                  {"media2", media2, G_N_ELEMENTS(media2)}};
    for (const auto &t : tables) {
        // Starts at 1 because each row is compared with the one before it; comparing neighbours is
        // enough to prove the whole order.
        for (size_t i = 1; i < t.n; i++) {
            SCOPED_TRACE(std::string(t.name) + ": " + t.rows[i - 1] + " before " + t.rows[i]);
            // Strictly less, so equal neighbours fail as well as swapped ones: a repeated name
            // gives 0. The order is strcmp's byte order, where GetProfile comes before
            // GetProfiles, and an upper-case letter comes before any lower-case one, so GetDNS
            // precedes GetDevice.
            EXPECT_LT(strcmp(t.rows[i - 1], t.rows[i]), 0);
        }
    }
}

// Every operation that ONVIF's service texts give an access class has that class here.
TEST(TheAccessTable, AgreesWithOnvifsServiceTexts)
{
    const char *dir = g_getenv("ONVIF_SPECS_DOC");
    // Without the variable, or when it does not name a directory, the test is skipped and not
    // failed. A green run therefore shows agreement with the service texts only if this test is
    // not among the skipped ones.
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
    // Matches any single tag, to strip markup that may stand inside a section title. Both
    // expressions are compiled once, used for all the texts and released after the loop.
    GRegex *tags = g_regex_new("<[^>]*>", GRegexCompileFlags(0), GRegexMatchFlags(0), nullptr);
    // Counts the operations really compared. A file that cannot be opened or an expression that
    // matches nothing would otherwise go unnoticed, since the loop below would simply have no
    // rounds.
    int checked = 0;
    for (const auto &text : texts) {
        std::ifstream in(std::string(dir) + "/" + text.file);
        std::stringstream all;
        all << in.rdbuf();
        const std::string xml = all.str();
        GMatchInfo *match = nullptr;
        // GLib keeps a pointer to the searched text in the match object and does not copy it, so
        // xml has to live, unchanged, until g_match_info_free at the end of this round. The match
        // object is created even when nothing matches, and is freed either way.
        g_regex_match(access_re, xml.c_str(), GRegexMatchFlags(0), &match);
        for (; g_match_info_matches(match); g_match_info_next(match, nullptr)) {
            gint start = 0;
            g_match_info_fetch_pos(match, 0, &start, nullptr);
            // The access class stands inside the section of its operation, so the operation's name
            // is the nearest title before the match: rfind searches backwards from the match's
            // start. Searching forwards from there would find the title of a later section.
            size_t title = xml.rfind("<title>", static_cast<size_t>(start));
            size_t end = xml.find("</title>", title);
            // 7 is the length of the opening title tag. With the tag at 100 and GetUsers as the
            // title, the closing tag is at 115, so the substring starts at 107 and is 115 - 100 -
            // 7 = 8 characters long.
            const std::string raw = xml.substr(title + 7, end - title - 7);
            gchar *bare =
                g_regex_replace_literal(tags, raw.c_str(), -1, 0, "", GRegexMatchFlags(0), nullptr);
            // g_strstrip trims in place and returns a pointer into the same buffer, so the text is
            // copied into a std::string before that buffer is freed on the next line.
            const std::string name = g_strstrip(bare);
            g_free(bare);
            // A section title such as "Get users": its operation is checked above.
            if (!g_regex_match_simple("^[A-Z][A-Za-z0-9]+$", name.c_str(), GRegexCompileFlags(0),
                                      GRegexMatchFlags(0)))
                continue;
            // Group 1 is the class name as the text spells it. It is fetched after the title
            // filter so that the continue above has nothing to free. Comparing names and not enum
            // values ties onvif_access_class_name to the spelling of the service texts as well.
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
    // Guards against a test that passes because it compared nothing, for instance after a change
    // in the markup that the expression looks for. The sum is over all three texts, not per text.
    EXPECT_GT(checked, 100);
}

// ONVIF's tree has no text of the ver20 media service to read its classes from: an
// operation that both media services have is classed alike in both.
TEST(TheMedia2Table, ClassesWhatBothMediaServicesHaveAsTheVer10One)
{
#define SERVED(op, access, bus) #op,
#define UNSERVED(op, access) #op,
    static const char *const media2[] = {
#include "media2_operations.def"
    };
#undef SERVED
#undef UNSERVED
    int shared = 0;
    // Walks the names of the media2 table and asks the ver10 media service about each. A name
    // unknown there has nothing to be compared with and is skipped; it is not an error.
    for (const char *name : media2) {
        OnvifAccessClass ver10, ver20;
        if (!onvif_access_class_of(ONVIF_SERVICE_MEDIA, name, &ver10))
            continue;
        SCOPED_TRACE(name);
        // An assertion and not an expectation, because ver20 has no initial value: if the lookup
        // failed, the comparison below could read a class that was never written. It also shows
        // that a row in the table can be found by the lookup.
        ASSERT_TRUE(onvif_access_class_of(ONVIF_SERVICE_MEDIA2, name, &ver20));
        EXPECT_STREQ(onvif_access_class_name(ver20), onvif_access_class_name(ver10));
        shared++;
    }
    // If the media lookup stopped knowing these names, each of them would be skipped and the test
    // would pass with no comparison made. The lower bound turns that into a failure.
    EXPECT_GT(shared, 20);
}

// ---- Users file ----------------------------------------------------------------------

class AUsersFile : public ::testing::Test {
protected:
    // Gives each test its own new directory, so the users file, its lock and any temporary file
    // next to it belong to that test alone. No users file exists yet; a test makes one with
    // write() or something else at path_.
    void SetUp() override
    {
        dir_ = g_dir_make_tmp("onvifd-users-XXXXXX", nullptr);
        ASSERT_NE(dir_, nullptr);
        path_ = std::string(dir_) + "/users";
    }
    void TearDown() override
    {
        // The files go first, because g_rmdir removes only an empty directory. The results are
        // ignored, as not every test leaves both files. A test that puts anything else into the
        // directory has to remove it itself, or the directory stays behind.
        g_unlink(path_.c_str());
        g_unlink(lock_path().c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }
    // The name the store is expected to use: a dot, the users file's name and .lock. The fixture
    // needs it to empty the directory, and the tests to check the lock file's mode and size.
    std::string lock_path() const { return std::string(dir_) + "/.users.lock"; }
    // The names in the users file's directory, sorted.
    std::vector<std::string> entries() const
    {
        // g_dir_read_name leaves out . and .., and the string it returns belongs to the open
        // directory, so each name is copied before g_dir_close. A directory that cannot be opened
        // gives an empty list. Sorting is needed because the reading order is unspecified.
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
        // Length -1 means up to the terminating NUL, so a test cannot write a file with a NUL in
        // it this way. The mode is then set by an explicit g_chmod, which the umask does not
        // affect, so the permission tests get exactly the bits they name.
        ASSERT_TRUE(g_file_set_contents(path_.c_str(), text.c_str(), -1, nullptr));
        ASSERT_EQ(g_chmod(path_.c_str(), mode), 0);
    }
    std::string contents() const
    {
        gchar *text = nullptr;
        // A file that cannot be read gives a marker that is not a users file, so a store that
        // deleted the file would fail the tests that compare the contents before and after a
        // change.
        if (!g_file_get_contents(path_.c_str(), &text, nullptr, nullptr))
            return "(none)";
        std::string out = text;
        g_free(text);
        return out;
    }
    // Fetches a password through the store's own lookup, passing null for the level it does not
    // need. The password comes back as a separate string that the caller frees. An unknown name
    // gives the marker (none).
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
    // An empty file with mode 0600 loads as a store without users. It still has to exist, or the
    // load below would have nothing to read.
    write("");
    GError *error = nullptr;
    OnvifUsers *users = onvif_users_load(path_.c_str(), &error);
    ASSERT_NE(users, nullptr);
    // The first password holds spaces, a literal %41 that must not come back as A, and text shaped
    // like a further user line. The second row adds the comment sign, %0A, quotes and a backslash,
    // the third UTF-8. An Administrator is among them because a change that leaves none is
    // refused.
    const OnvifUserChange changes[] = {
        {"admin", "se cret%41 User evil x", ONVIF_LEVEL_ADMINISTRATOR},
        {"na me#1", "#%0A\"'\\", ONVIF_LEVEL_OPERATOR},
        {"J\xc3\xbcrgen", "p\xc3\xa4ss", ONVIF_LEVEL_USER},
    };
    ASSERT_TRUE(onvif_users_create(users, changes, G_N_ELEMENTS(changes), &error));
    // The store is freed and loaded again below, so the comparison is with what the file holds and
    // not with what stayed in memory.
    onvif_users_free(users);

    struct stat st;
    ASSERT_EQ(g_stat(path_.c_str(), &st), 0);
    // The file holds passwords, so the one that the change writes must again be for its owner
    // alone: the loader refuses a file with group or other bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = contents();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4); // a comment and three users
    // The spaces must be stored in an escaped form. If they were written as they are, the password
    // would split into further fields, and these raw pieces of it would be visible in the file.
    EXPECT_THAT(text, Not(HasSubstr("evil x")));
    EXPECT_THAT(text, Not(HasSubstr("se cret")));

    users = onvif_users_load(path_.c_str(), &error);
    ASSERT_NE(users, nullptr) << error->message;
    EXPECT_EQ(onvif_users_count(users), 3u);
    // Checks level and password for each user, not just that the name exists: a wrongly placed
    // separator could keep the name and shift the other two fields.
    for (const auto &change : changes) {
        OnvifUserLevel level;
        ASSERT_TRUE(onvif_users_lookup(users, change.name, &level, nullptr)) << change.name;
        EXPECT_EQ(level, change.level);
        EXPECT_EQ(password_of(users, change.name), change.password);
    }
    EXPECT_FALSE(onvif_users_lookup(users, "evil", nullptr, nullptr));
    onvif_users_free(users);
}

// Loads one bad file per row and expects no store and an error that names the cause. The number
// between the colons is the line in the file, with comments and blank lines counted: the bad level
// after a comment and an empty line is reported as :3:.
TEST_F(AUsersFile, IsRefusedWhenUnsafeOrMalformed)
{
    const struct {
        const char *text;
        mode_t mode;
        // A fragment of the error text, not all of it. Among the malformed rows, %4 and a lone %
        // are cut-off escapes, %zz has no hex digits, %00 would put a NUL into a C string, and %ff
        // decodes to a byte that no UTF-8 text contains.
        const char *message;
    } cases[] = {
        {"Administrator admin pw\n", 0640, "group or others may access it (mode 0640)"},
        {"Administrator admin pw\n", 0604, "group or others may access it (mode 0604)"},
        {"Administrator admin\n", 0600, ":1: expected LEVEL NAME PASSWORD"},
        {"# c\n\nRoot admin pw\n", 0600, ":3: unknown user level"},
        {"Anonymous guest pw\n", 0600, ":1: unknown user level"},
        {"User a%4 pw\n", 0600, ":1: malformed name"},
        {"User a%00b pw\n", 0600, ":1: malformed name"},
        {"User a% pw\n", 0600, ":1: malformed name"},
        {"User a%zz pw\n", 0600, ":1: malformed name"},
        {"User a x%4\n", 0600, ":1: malformed password"},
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
        // Most rows use pw as the password, so an error that quoted the offending line would show
        // it here. Such texts end up in logs and terminals.
        EXPECT_THAT(error->message, Not(HasSubstr("pw")));
        g_error_free(error);
    }
}

TEST_F(AUsersFile, IsRefusedAtOnceWhenItIsNotARegularFile)
{
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does so here. A loader that opened the path the plain way and looked at its type afterwards
    // would hang this test instead of failing it.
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
    // One more than the longest accepted length. Both strings are declared before the table
    // because its rows hold only their c_str() pointers, which must stay valid until the last row
    // has run.
    const std::string long_name(ONVIF_USERNAME_MAX + 1, 'n');
    const std::string long_password(ONVIF_PASSWORD_MAX + 1, 'p');

    const struct {
        const char *what;
        // In the first clash row a valid user comes before the clashing one, so a store that
        // applied the parts one at a time would already hold new1 when it meets admin. The twin
        // row clashes with nothing stored, only within the request itself.
        std::vector<OnvifUserChange> create;
        OnvifUsersError error;
    } creates[] = {
        {"clash",
         {{"new1", "pw1", ONVIF_LEVEL_USER}, {"admin", "pw2", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_CLASH},
        {"clash inside",
         {{"twin", "pw1", ONVIF_LEVEL_USER}, {"twin", "pw2", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_CLASH},
        {"anonymous",
         {{"new1", "pw1", ONVIF_LEVEL_ANONYMOUS}},
         ONVIF_USERS_ERROR_ANONYMOUS_NOT_ALLOWED},
        {"empty password", {{"new1", "", ONVIF_LEVEL_USER}}, ONVIF_USERS_ERROR_PASSWORD},
        {"empty name", {{"", "pw1", ONVIF_LEVEL_USER}}, ONVIF_USERS_ERROR_USERNAME_TOO_SHORT},
        {"long name",
         {{long_name.c_str(), "pw1", ONVIF_LEVEL_USER}},
         ONVIF_USERS_ERROR_USERNAME_TOO_LONG},
        {"long password",
         {{"new1", long_password.c_str(), ONVIF_LEVEL_USER}},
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
        // Both copies are checked after each refusal: the store still has its one user, and the
        // file is the same byte for byte. The rows share one store, so a user left by one refusal
        // would also upset the rows after it.
        EXPECT_EQ(onvif_users_count(users), 1u);
        EXPECT_EQ(contents(), before);
    }

    // The first name exists and the second does not. Removing admin before noticing nobody would
    // break the all-or-nothing rule, and would also leave no Administrator; the expected error is
    // the missing name.
    const char *deletes[] = {"admin", "nobody"};
    GError *error = nullptr;
    EXPECT_FALSE(onvif_users_delete(users, deletes, 2, &error));
    EXPECT_EQ(error->code, ONVIF_USERS_ERROR_USERNAME_MISSING);
    // g_clear_error frees the error and sets the pointer back to null, which GLib requires before
    // the same variable is passed to another call.
    g_clear_error(&error);
    // The first part alone would set a new password, the second has none and is refused as too
    // weak. The password read below must still be adminpw, which shows that the first part was not
    // kept.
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
    const OnvifUserChange add[] = {{"op", "oppw", ONVIF_LEVEL_OPERATOR},
                                   {"gone", "gonepw", ONVIF_LEVEL_USER}};
    ASSERT_TRUE(onvif_users_create(users, add, 2, nullptr));
    // Changes the password and the level together, from Operator to User, so both have to reach
    // the file. That admin stays Administrator is what lets this change and the deletion below
    // through.
    const OnvifUserChange set[] = {{"op", "changed", ONVIF_LEVEL_USER}};
    ASSERT_TRUE(onvif_users_set(users, set, 1, nullptr));
    const char *gone[] = {"gone"};
    ASSERT_TRUE(onvif_users_delete(users, gone, 1, nullptr));
    onvif_users_free(users);

    users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    char **names = nullptr;
    OnvifUserLevel *levels = nullptr;
    // Returns two parallel arrays: names ends with a null pointer, levels has no end mark and is
    // read by the same index. The caller frees the first with g_strfreev and the second with
    // g_free. After the deletion, admin is at 0 and op at 1.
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
    // The unlink must succeed, so a load by itself already has to create the lock file; write()
    // makes only the users file. Both files must go before the directory can be removed.
    ASSERT_EQ(g_unlink(lock_path().c_str()), 0);
    ASSERT_EQ(g_rmdir(dir_), 0); // the directory is gone: no temporary file can be made

    const OnvifUserChange add[] = {{"op", "oppw", ONVIF_LEVEL_OPERATOR}};
    GError *error = nullptr;
    EXPECT_FALSE(onvif_users_create(users, add, 1, &error));
    ASSERT_NE(error, nullptr);
    // The request itself is valid, so the refusal can only come from the writing step. The two
    // checks below then show that the new user was not left in memory, where it could sign in
    // until the next restart although the file does not have it.
    EXPECT_EQ(error->code, ONVIF_USERS_ERROR_IO);
    g_error_free(error);
    EXPECT_EQ(onvif_users_count(users), 1u);
    EXPECT_FALSE(onvif_users_lookup(users, "op", nullptr, nullptr));
    onvif_users_free(users);
    // Puts an empty directory back under the name that dir_ still holds, so that TearDown finds
    // the directory it is going to remove.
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
        // Each row has one bad part. pw-1 is the password of the rows whose name is at fault. The
        // bytes c2 85 are valid UTF-8 for the control character U+0085, while ff is not UTF-8 at
        // all; both must be refused, so neither an ASCII check nor a UTF-8 check is enough alone.
        const char *name, *password;
    } cases[] = {
        {"nul\x01x", "pw-1"}, {"tab\tname", "pw-1"},   {"line\nbreak", "pw-1"},
        {"del\x7f", "pw-1"},  {"nel\xc2\x85", "pw-1"}, {"latin\xff", "pw-1"},
        {"esc", "pw\x1b[2J"}, {"cr", "pw\r"},          {"lf", "pw\nUser evil x"},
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
        // The level stays Administrator, so the refusal cannot come from the rule that one must
        // remain. The set is tried only for rows with a bad password: with pw-1 it would be a
        // valid change and would rewrite the file that is compared below.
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
    // The file loads, as %01 is a well-formed escape, but the lookup of the decoded name must
    // still fail. So what a request may name is limited by the same rule as what a change may
    // store.
    EXPECT_FALSE(onvif_users_lookup(users, "admin\x01", nullptr, nullptr));
    onvif_users_free(users);
}

// No change leaves the users without an Administrator, however it is spelt.
TEST_F(AUsersFile, KeepsAnAdministratorWhateverTheChange)
{
    const struct {
        const char *what, *file;
        // Each change is a function of the store, so deleting, setting, putting and creating all
        // run through the same checks below. They return the store's own result and hand its error
        // on.
        std::function<gboolean(OnvifUsers *, GError **)> change;
    } cases[] = {
        {"delete the last", "Administrator a1 pw\nOperator op pw\n",
         [](OnvifUsers *u, GError **e) {
             // op would remain after this deletion, so what is refused is a store without an
             // Administrator, not merely an empty one.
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
             // Either part alone would leave the other Administrator in place. The refusal is
             // right only if the rule is applied to the result of the whole change, not to each
             // part against the users as they were.
             const OnvifUserChange set[] = {{"a1", "pw", ONVIF_LEVEL_USER},
                                            {"a2", "pw", ONVIF_LEVEL_USER}};
             return onvif_users_set(u, set, 2, e);
         }},
        {"put the last as User", "Administrator a1 pw\n",
         [](OnvifUsers *u, GError **e) {
             const OnvifUserChange put = {"a1", "pw", ONVIF_LEVEL_USER};
             return onvif_users_put(u, &put, e);
         }},
        {"a first user who is no Administrator", "",
         [](OnvifUsers *u, GError **e) {
             // Covers a store that starts empty: the rule looks at the users after the change, so
             // it also holds when no Administrator was there to lose.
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
        // Exactly this many must succeed, whichever thread comes first. Of the two deletions, the
        // later one would remove the last Administrator and must fail; the two creations do not
        // conflict, so both must pass.
        int accepted;                   // how many of the two go through
        // Left empty when the survivor depends on the timing: after the mutual deletion it is a1
        // or a2, so only the number of users is checked, not the name.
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
         1,
         {}},
        {"two users created at once",
         [](OnvifUsers *u) {
             const OnvifUserChange c[] = {{"x", "pwx", ONVIF_LEVEL_USER}};
             return onvif_users_create(u, c, 1, nullptr);
         },
         [](OnvifUsers *u) {
             const OnvifUserChange c[] = {{"y", "pwy", ONVIF_LEVEL_USER}};
             return onvif_users_create(u, c, 1, nullptr);
         },
         2,
         {"a1", "a2", "x", "y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Which thread gets the lock first changes from run to run, so the race is repeated many
        // times, each round from a freshly written file.
        for (int round = 0; round < 100; round++) {
            write(both_admins);
            // Two stores loaded from one file stand for two programs. Both are loaded before
            // either changes anything, so the later one holds an outdated copy. If it wrote from
            // that copy, the user created by the other would be lost, or both deletions would be
            // accepted.
            OnvifUsers *a = onvif_users_load(path_.c_str(), nullptr);
            OnvifUsers *b = onvif_users_load(path_.c_str(), nullptr);
            ASSERT_TRUE(a && b);
            std::atomic<int> ready{0};
            gboolean ok_a = FALSE, ok_b = FALSE;
            auto run = [&ready](const std::function<gboolean(OnvifUsers *)> &f, OnvifUsers *u,
                                gboolean *ok) {
                // A small barrier: each thread reports in and waits until both have, so the two
                // changes start as close together as possible and not one after the other's thread
                // start-up.
                ready++;
                while (ready.load() < 2)
                    std::this_thread::yield();
                *ok = f(u);
            };
            // std::thread copies its arguments, so the function is passed by std::cref; the table
            // outlives both threads. Each thread has its own store and its own result variable,
            // and the file is what they contend for.
            std::thread ta(run, std::cref(c.first), a, &ok_a);
            std::thread tb(run, std::cref(c.second), b, &ok_b);
            // Both threads are joined before the results are read and before any assertion. An
            // assertion returns from the test, and destroying a thread that is still joinable
            // would end the whole program.
            ta.join();
            tb.join();
            onvif_users_free(a);
            onvif_users_free(b);
            ASSERT_EQ((ok_a ? 1 : 0) + (ok_b ? 1 : 0), c.accepted) << "round " << round;

            // Reads the file anew, since either of the two stores may show only its own view of
            // the changes.
            OnvifUsers *now = onvif_users_load(path_.c_str(), nullptr);
            ASSERT_NE(now, nullptr);
            char **names = nullptr;
            OnvifUserLevel *levels = nullptr;
            onvif_users_list(now, &names, &levels);
            std::vector<std::string> after(names, names + g_strv_length(names));
            // Sorting the names breaks their pairing with levels. That does no harm, as the count
            // below asks only whether any level is Administrator, not whose it is.
            std::sort(after.begin(), after.end());
            const bool admin =
                std::count(levels, levels + after.size(), ONVIF_LEVEL_ADMINISTRATOR) > 0;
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
    // The pattern to be removed is .users. followed by exactly six letters or digits. The rows
    // miss it by one thing each, such as five or seven characters, a hyphen, another file's name
    // or a missing dot. The lock file shares the prefix but has just four letters after it.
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
        ASSERT_TRUE(
            g_file_set_contents(planted.c_str(), "Administrator admin adminpw\n", -1, nullptr));
    }
    // Loading is the step that removes the leftovers; no change is made. The planted files were
    // all in place before it.
    OnvifUsers *users = onvif_users_load(path_.c_str(), nullptr);
    ASSERT_NE(users, nullptr);
    onvif_users_free(users);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = std::string(dir_) + "/" + c.name;
        EXPECT_EQ(!g_file_test(planted.c_str(), G_FILE_TEST_EXISTS), c.removed);
        // The survivors are deleted here because TearDown knows only the users file and the lock
        // file, and could not remove a directory that still holds others.
        if (!c.removed && strcmp(c.name, ".users.lock") != 0)
            g_unlink(planted.c_str());
    }
}

// ---- Credentials ---------------------------------------------------------------------

constexpr const char *DIGEST_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char *TEXT_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-username-token-profile-1.0#PasswordText";
// Microseconds since the epoch, the unit of all the times passed to the checks. The time is an
// argument of each check, so the tests move it freely and never wait or depend on the real clock.
constexpr gint64 NOW = G_GINT64_CONSTANT(1798200000) * G_USEC_PER_SEC; // 2026-12-25

constexpr const char *PEER = "192.0.2.10";
// A second client. Most replay checks send an accepted token again from this address, because a
// repeat from the address that first used it may be accepted for a short while.
constexpr const char *OTHER_PEER = "198.51.100.7";

// The users: admin, operator and viewer; with @data, the names in that set, each with the
// password NAME-pw.
char *lookup_password(const char *user, gpointer data)
{
    // The callback's user data chooses the source of the passwords. Null gives the fixed users
    // below; otherwise it points to a set that a test may change between checks, so that users
    // come and go. Each password is returned as a new g_strdup copy, and null means no such user.
    if (data) {
        const auto *known = static_cast<const std::set<std::string> *>(data);
        return known->count(user) ? g_strdup((std::string(user) + "-pw").c_str()) : nullptr;
    }
    const char *const users[][2] = {
        {"admin", "secret"}, {"operator", "op-secret"}, {"viewer", "view-secret"}};
    for (const auto &u : users) {
        if (g_strcmp0(user, u[0]) == 0)
            return g_strdup(u[1]);
    }
    return nullptr;
}

std::string iso8601(gint64 us, bool millis = false)
{
    // Splits the time into whole seconds and a remainder. Without millis the remainder is dropped,
    // so the text may name an instant up to just under a second earlier than the one passed in.
    // GDateTime takes only the seconds here.
    GDateTime *t = g_date_time_new_from_unix_utc(us / G_USEC_PER_SEC);
    gchar *text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%S");
    std::string out = text;
    g_free(text);
    g_date_time_unref(t);
    if (millis) {
        char ms[8];
        // For a time 96,000 us past the second, the remainder divided by 1000 is 96 and is printed
        // as .096. The zero padding matters: .96 would mean 960 ms.
        g_snprintf(ms, sizeof ms, ".%03d", (int)(us % G_USEC_PER_SEC / 1000));
        out += ms;
    }
    return out + "Z";
}

// Base64(SHA-1(nonce + created + password)), as a client computes it. The nonce is decoded
// the lenient way, as a decoder that skips whitespace and unused bits would.
std::string password_digest(const std::string &nonce, const std::string &created,
                            const std::string &password)
{
    // The digest covers the decoded bytes of the nonce and not its Base64 text, so two spellings
    // that decode alike give the same digest. The tests of odd spellings rest on this.
    gsize len = 0;
    guchar *bytes = g_base64_decode(nonce.c_str(), &len);
    GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha1, bytes, len);
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(created.data()), created.size());
    g_checksum_update(sha1, reinterpret_cast<const guchar *>(password.data()), password.size());
    guint8 digest[20];
    // On entry the size of the buffer, on return the number of bytes written: 20 for SHA-1, which
    // become 28 characters of Base64.
    gsize n = sizeof digest;
    g_checksum_get_digest(sha1, digest, &n);
    g_checksum_free(sha1);
    g_free(bytes);
    gchar *b64 = g_base64_encode(digest, n);
    std::string out = b64;
    g_free(b64);
    return out;
}

// Takes the length from the string and not from a terminating NUL, so raw bytes that include zeros
// are encoded in full.
std::string b64(const std::string &raw)
{
    gchar *text = g_base64_encode(reinterpret_cast<const guchar *>(raw.data()), raw.size());
    std::string out = text;
    g_free(text);
    return out;
}

// Different numbers give different nonces, and the same number gives the same nonce again. The
// tests use fresh numbers for fresh tokens and an earlier number to send a nonce a second time.
// The result is canonical Base64, so its spelling is no ground for refusal.
std::string nonce_b64(int n)
{
    return b64("nonce-" + std::to_string(n) + "-0123456789");
}

// A UsernameToken whose digest is right for @nonce's bytes, and its strings.
struct Token {
    // Owned strings, because the checks are handed c_str() pointers into them; a Token must live
    // at least as long as the call that uses it.
    std::string user, digest, nonce, created;

    Token(const std::string &u, const std::string &password, const std::string &nonce_text,
          gint64 created_us, bool millis = false)
        : user(u), nonce(nonce_text), created(iso8601(created_us, millis))
    {
        // Computed in the body, after nonce and created have their final text. The digest must
        // cover exactly the Created string that is sent: the same instant written with
        // milliseconds would give another digest.
        digest = password_digest(nonce, created, password);
    }
};

class Credentials : public ::testing::Test {
protected:
    // Each test gets an empty replay cache. The name given here is the realm, and authorization()
    // uses the same camera as its default; a Digest answer for another realm is refused.
    void SetUp() override { credentials_ = onvif_credentials_new("camera"); }
    void TearDown() override { onvif_credentials_free(credentials_); }

    // Builds a token from separate parts, so that a case can leave out or spoil one of them.
    // Created is passed as text and may be something that is no time at all.
    OnvifCredentialsResult token(const char *user, const char *password, const char *type,
                                 const std::string &nonce, const std::string &created,
                                 bool with_nonce = true, bool with_created = true, gint64 now = NOW)
    {
        // Computed from the full nonce and Created even when one of them is not sent. The token is
        // then right in all other respects, and its refusal comes from the missing part.
        const std::string digest = password_digest(nonce, created, password);
        OnvifUsernameToken t{};
        t.username = user;
        // For the text type the password itself is sent, and it is the right one in the test's
        // row. The refusal expected there shows that the type is turned down, not the password.
        t.password = g_strcmp0(type, TEXT_TYPE) == 0 ? password : digest.c_str();
        t.password_type = type;
        t.nonce = with_nonce ? nonce.c_str() : nullptr;
        t.created = with_created ? created.c_str() : nullptr;
        return onvif_credentials_check_token(credentials_, &t, PEER, lookup_password, nullptr, now);
    }

    OnvifCredentialsResult check(const Token &token, gint64 now = NOW, const char *peer = PEER,
                                 gpointer users = nullptr)
    {
        return check_on(credentials_, token, now, peer, users);
    }

    // Static and with the credentials as an argument, for tests that make a new object for each
    // case instead of using the fixture's. The last argument goes to lookup_password as its data.
    static OnvifCredentialsResult check_on(OnvifCredentials *credentials, const Token &token,
                                           gint64 now, const char *peer, gpointer users = nullptr)
    {
        OnvifUsernameToken t{};
        t.username = token.user.c_str();
        t.password = token.digest.c_str();
        t.password_type = DIGEST_TYPE;
        t.nonce = token.nonce.c_str();
        t.created = token.created.c_str();
        return onvif_credentials_check_token(credentials, &t, peer, lookup_password, users, now);
    }

    OnvifCredentials *credentials_ = nullptr;
};

// One row per reason to accept or refuse. An unknown user and a wrong password give the same
// result, so the answer does not tell which names exist. The time rows lie one second inside or
// outside ONVIF_CLOCK_WINDOW_S, which applies to the past and the future alike.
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
        {"wrong password", "admin", "guess", DIGEST_TYPE, now, true, true, ONVIF_CREDENTIALS_WRONG},
        {"unknown user", "root", "secret", DIGEST_TYPE, now, true, true, ONVIF_CREDENTIALS_WRONG},
        {"password as text", "admin", "secret", TEXT_TYPE, now, true, true,
         ONVIF_CREDENTIALS_REFUSED},
        {"no type", "admin", "secret", nullptr, now, true, true, ONVIF_CREDENTIALS_REFUSED},
        {"no nonce", "admin", "secret", DIGEST_TYPE, now, false, true, ONVIF_CREDENTIALS_REFUSED},
        {"no created", "admin", "secret", DIGEST_TYPE, now, true, false, ONVIF_CREDENTIALS_REFUSED},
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
    // Each row uses its own nonce, as the rows share one cache. With a common one, a row could be
    // refused as a replay before the point it is meant to test.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(token(c.user, c.password, c.type ? c.type : nullptr, nonce_b64(n++), c.created,
                        c.with_nonce, c.with_created),
                  c.result);
    }
}

// Created is an xsd:dateTime: every spelling of the right instant is fresh, and what is not a
// date and time of that form is refused (NOW is 2026-12-25T12:00:00Z).
TEST_F(Credentials, ReadCreatedAsAnXsdDateTime)
{
    const struct {
        const char *created;
        // Three rows name NOW with an offset: 14:00 at +02:00, 06:30 at -05:30 and 02:00 the next
        // day at +14:00 are all 12:00 UTC. Without a zone the time is taken as UTC. REFUSED means
        // not readable, EXPIRED readable but outside the window: 29 February is refused in 2026
        // and merely expired in 2028.
        OnvifCredentialsResult result;
    } cases[] = {
        {"2026-12-25T12:00:00Z", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T12:00:00.123Z", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T11:59:59.999999999Z", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T12:00:00", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T14:00:00+02:00", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T06:30:00-05:30", ONVIF_CREDENTIALS_OK},
        {"2026-12-26T02:00:00+14:00", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T12:04:59Z", ONVIF_CREDENTIALS_OK},
        {"2026-12-25T12:05:01Z", ONVIF_CREDENTIALS_EXPIRED},
        {"2026-12-25T12:00:00+14:30", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T12:00:00+0200", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25t12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25 12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T12:00:00.Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T12:00:00Zx", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T24:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T12:60:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-25T12:00:60Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-02-29T12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2028-02-29T12:00:00Z", ONVIF_CREDENTIALS_EXPIRED},
        {"2026-13-25T12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-32T12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"0000-12-25T12:00:00Z", ONVIF_CREDENTIALS_REFUSED},
        {"2026-12-2", ONVIF_CREDENTIALS_REFUSED},
        {"", ONVIF_CREDENTIALS_REFUSED},
    };
    // Only needs to give each row a nonce of its own; the cache is new in each test, so the
    // starting number has no link to the other tests.
    int n = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.created);
        EXPECT_EQ(token("admin", "secret", DIGEST_TYPE, nonce_b64(n++), c.created), c.result);
    }
}

// A captured token sent again with its Nonce spelt another way: each spelling decodes to
// the same bytes under a lenient decoder, so its digest is right; only the canonical
// spelling is a nonce at all.
TEST_F(Credentials, RefuseANonceThatIsNotCanonicalBase64)
{
    // The length is given because the first byte is zero: built from the pointer alone, the string
    // would be empty. 18 bytes fill 24 Base64 characters exactly, so cutting to 17 or 16 bytes
    // gives the forms with one and two padding signs.
    const std::string bytes(
        reinterpret_cast<const char *>(
            "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"),
        18);
    const std::string two = b64(bytes.substr(0, 16)); // AAECAwQFBgcICQoLDA0ODw==: 4 unused bits
    const std::string one = b64(bytes.substr(0, 17)); // AAECAwQFBgcICQoLDA0ODxA=: 2 unused bits
    const std::string none = b64(bytes);              // AAECAwQFBgcICQoLDA0ODxAR
    const std::string longest = b64(std::string(ONVIF_NONCE_MAX, 'n'));
    for (const auto *canonical : {&two, &one, &none, &longest}) {
        SCOPED_TRACE(*canonical);
        // These acceptances do double duty: they show that canonical forms of any padding and of
        // the greatest length pass, and they put the nonce into the cache for the replay row
        // below.
        EXPECT_EQ(check(Token("admin", "secret", *canonical, NOW)), ONVIF_CREDENTIALS_OK);
    }
    // In the rows with unused bits set, the last letter before the padding is one step up: w is
    // 110000 and x is 110001, of which only the first two bits belong to the data. A decoder that
    // drops the other four yields the same 16 bytes from both.
    const struct {
        const char *what;
        std::string nonce;
        OnvifCredentialsResult result;
    } cases[] = {
        {"the same spelling", two, ONVIF_CREDENTIALS_REPLAYED},
        {"a space inside", "AAECAwQF BgcICQoLDA0ODw==", ONVIF_CREDENTIALS_REFUSED},
        {"a newline inside", "AAECAwQFBgcI\nCQoLDA0ODw==", ONVIF_CREDENTIALS_REFUSED},
        {"a CR LF inside", "AAECAwQFBgcI\r\nCQoLDA0ODw==", ONVIF_CREDENTIALS_REFUSED},
        {"a tab inside", "AAECAwQFBgcICQoL\tDA0ODw==", ONVIF_CREDENTIALS_REFUSED},
        {"a space before", " " + two, ONVIF_CREDENTIALS_REFUSED},
        {"a newline after", two + "\n", ONVIF_CREDENTIALS_REFUSED},
        {"a space inside, no padding", "AAECAwQFBgcICQoLDA0O DxAR", ONVIF_CREDENTIALS_REFUSED},
        {"unused bits set before ==", "AAECAwQFBgcICQoLDA0ODx==", ONVIF_CREDENTIALS_REFUSED},
        {"unused bits set before =", "AABTZvUJPreOLEqKRP9USzN=", ONVIF_CREDENTIALS_REFUSED},
        {"padding left out", "AARBQzMONluMUJxQMD0THd", ONVIF_CREDENTIALS_REFUSED},
        {"padding doubled", two + "==", ONVIF_CREDENTIALS_REFUSED},
        {"padding inside", "AARBYdYI=RgbGSVwNGE2ZFa=", ONVIF_CREDENTIALS_REFUSED},
        {"the URL-safe alphabet", "-_-_", ONVIF_CREDENTIALS_REFUSED},
        {"padding alone", "====", ONVIF_CREDENTIALS_REFUSED},
        {"empty", "", ONVIF_CREDENTIALS_REFUSED},
        {"one byte over the longest", b64(std::string(ONVIF_NONCE_MAX + 1, 'm')),
         ONVIF_CREDENTIALS_REFUSED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sent half a second later from another client, so the unchanged spelling is a replay. The
        // other rows carry a right digest for their lenient decoding and must be refused for the
        // spelling, before the cache comes into it; a store keyed by the text would take them as
        // new nonces.
        EXPECT_EQ(
            check(Token("admin", "secret", c.nonce, NOW), NOW + G_USEC_PER_SEC / 2, OTHER_PEER),
            c.result);
    }
}

// A nonce accepted once is accepted again only from the same client soon after its first
// acceptance (clients that make one nonce a second send it with each request).
TEST_F(Credentials, AcceptANonceAgainOnlyFromItsClientWithinItsSecond)
{
    // One millisecond in the microseconds that the checks use, so 2001 * ms is one millisecond
    // past the two seconds for which a repeat is accepted.
    const gint64 ms = 1000;
    const struct {
        const char *what;
        const char *user, *password;
        // created_us is an absolute time that goes into the token; after_us is how long after NOW
        // the token arrives. The limit is inclusive: a repeat at 2000 ms passes and one at 2001 ms
        // does not.
        gint64 created_us, after_us;
        const char *peer;
        OnvifCredentialsResult result;
    } cases[] = {
        {"at once, same client", "admin", "secret", NOW, 0, PEER, ONVIF_CREDENTIALS_OK},
        {"within two seconds, same client", "admin", "secret", NOW, 2000 * ms, PEER,
         ONVIF_CREDENTIALS_OK},
        {"after two seconds, same client", "admin", "secret", NOW, 2001 * ms, PEER,
         ONVIF_CREDENTIALS_REPLAYED},
        {"at once, another client", "admin", "secret", NOW, 0, OTHER_PEER,
         ONVIF_CREDENTIALS_REPLAYED},
        {"as the window ends, another client", "admin", "secret", NOW, 299000 * ms, OTHER_PEER,
         ONVIF_CREDENTIALS_REPLAYED},
        {"with a later Created, same client", "admin", "secret", NOW + 1000 * ms, 10 * ms, PEER,
         ONVIF_CREDENTIALS_OK},
        {"with a later Created, another client", "admin", "secret", NOW + 1000 * ms, 10 * ms,
         OTHER_PEER, ONVIF_CREDENTIALS_REPLAYED},
        {"its nonce from another user", "viewer", "view-secret", NOW, 0, PEER,
         ONVIF_CREDENTIALS_OK},
    };
    const std::string nonce = nonce_b64(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, so each starts from a cache that holds just the acceptance
        // made on the next lines, by admin at NOW from PEER.
        OnvifCredentials *credentials = onvif_credentials_new("camera");
        ASSERT_EQ(check_on(credentials, Token("admin", "secret", nonce, NOW), NOW, PEER),
                  ONVIF_CREDENTIALS_OK);
        // The viewer row passes with admin's nonce, so acceptances are remembered for each user
        // separately. After a row accepted at 2000 ms, the check below at 2001 ms must still fail:
        // the time runs from the first acceptance, and counting from the latest would let a nonce
        // live on by repetition.
        EXPECT_EQ(check_on(credentials, Token(c.user, c.password, nonce, c.created_us),
                           NOW + c.after_us, c.peer),
                  c.result);
        // An accepted repeat does not stretch the second.
        EXPECT_EQ(
            check_on(credentials, Token("admin", "secret", nonce, NOW), NOW + 2001 * ms, PEER),
            ONVIF_CREDENTIALS_REPLAYED);
        onvif_credentials_free(credentials);
    }
}

// A client that makes one nonce a second and sends it with each of its requests of that
// second, each with its own Created in milliseconds (as Debian's libonvif does), for a
// minute: every request passes, and nobody else can send its tokens.
TEST_F(Credentials, AcceptAClientThatRepeatsItsNonceForASecond)
{
    int refused = 0;
    for (int second = 0; second < 60; second++) {
        for (int request = 0; request < 10; request++) {
            // The ten requests of a second arrive from 3 ms to 9 * 95 + 3 = 858 ms after it
            // begins, so all of them fall within the time for which their common nonce may be
            // repeated.
            const gint64 now = NOW + second * G_USEC_PER_SEC + request * 95000 + 3000;
            // Created lies 2 ms before the arrival and is written with milliseconds, so each
            // request has its own Created and its own digest under the shared nonce. The first
            // request of all is dated .001, the second .096.
            const Token token("operator", "op-secret", nonce_b64(second), now - 2000, true);
            refused += check(token, now) != ONVIF_CREDENTIALS_OK;
            // The same token 1 ms later from another address, while its own client may still
            // repeat the nonce: the difference in address alone must make it a replay.
            EXPECT_EQ(check(token, now + 1000, OTHER_PEER), ONVIF_CREDENTIALS_REPLAYED);
        }
    }
    EXPECT_EQ(refused, 0);
}

// One user's tokens, far ahead, far behind or of this very second, more of them than the
// user may hold: the other users' fresh tokens pass, and so do the user's own unless its
// flood filled this very second; none of the flood passes a second time.
TEST_F(Credentials, AcceptEveryUsersFreshTokensAfterAFloodFromOneUser)
{
    // More tokens than the store keeps for one user, so some have to be forgotten or refused
    // during the flood. The surplus makes sure that the limit is passed well before the end.
    const int flood = ONVIF_REPLAY_USER_TOKENS + 4096;
    const struct {
        const char *what;
        gint64 dated_s;
        bool flooder_fresh; // the flooder's own fresh tokens pass during and right after it
    } cases[] = {
        {"dated 299 s ahead", 299, true},
        {"dated 290 s back", -290, true},
        {"dated this second", 0, false},
    };
    const struct {
        const char *user, *password;
    } users[] = {{"admin", "secret"}, {"operator", "op-secret"}, {"viewer", "view-secret"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OnvifCredentials *credentials = onvif_credentials_new("camera");
        const gint64 dated = NOW + c.dated_s * G_USEC_PER_SEC;
        // 8 s of requests, as the daemon serves them, with the flooder's own fresh tokens
        // among them; a flood of this second comes within the second.
        const gint64 span = c.dated_s == 0 ? G_USEC_PER_SEC / 2 : 8 * G_USEC_PER_SEC;
        // Spreads the arrivals evenly over the span: token 0 arrives at NOW, and received(flood)
        // is the end of the span, which the checks after the loop use as their time.
        auto received = [&](int i) { return NOW + (gint64)i * span / flood; };
        // Counts on from the last number of the flood, so a fresh token never reuses one of the
        // nonces 0 to flood - 1 and cannot be taken for a replay.
        int serial = flood, fresh_refused = 0;
        for (int i = 0; i < flood; i++) {
            // The result is ignored on purpose: a flood larger than the quota may be refused in
            // part. What matters is that no token of it is accepted from another client
            // afterwards.
            check_on(credentials, Token("viewer", "view-secret", nonce_b64(i), dated), received(i),
                     PEER);
            // Every hundredth step the flooding user also sends an honestly dated token. Refusals
            // are counted and judged after the loop, because in the case of this very second they
            // are allowed.
            if (i % 100 == 0)
                fresh_refused +=
                    check_on(credentials,
                             Token("viewer", "view-secret", nonce_b64(++serial), received(i)),
                             received(i), PEER) != ONVIF_CREDENTIALS_OK;
        }
        if (c.flooder_fresh) {
            EXPECT_EQ(fresh_refused, 0);
        }
        const gint64 later = received(flood);
        for (const auto &u : users) {
            SCOPED_TRACE(u.user);
            const bool flooder = g_strcmp0(u.user, "viewer") == 0;
            // Only the flooding user may be turned away, and only when its flood is dated in this
            // very second; the result is then CROWDED and not WRONG. One second later, in the
            // check that follows, the same user must pass again.
            EXPECT_EQ(check_on(credentials, Token(u.user, u.password, nonce_b64(++serial), later),
                               later, PEER),
                      flooder && !c.flooder_fresh ? ONVIF_CREDENTIALS_CROWDED
                                                  : ONVIF_CREDENTIALS_OK);
            const gint64 next = later + G_USEC_PER_SEC;
            EXPECT_EQ(check_on(credentials, Token(u.user, u.password, nonce_b64(++serial), next),
                               next, PEER),
                      ONVIF_CREDENTIALS_OK);
        }
        // A sample of the flood, sent again by another client. CROWDED is as good as REPLAYED
        // here, since both refuse. Those dated 290 s back are 290 + 8 + 2 = 300 s old by now; a
        // longer span or delay would take them out of the clock window and change the result to
        // EXPIRED.
        for (int i = 0; i < flood; i += 61) {
            const OnvifCredentialsResult r =
                check_on(credentials, Token("viewer", "view-secret", nonce_b64(i), dated),
                         later + 2 * G_USEC_PER_SEC, OTHER_PEER);
            EXPECT_TRUE(r == ONVIF_CREDENTIALS_REPLAYED || r == ONVIF_CREDENTIALS_CROWDED)
                << i << ": " << r;
        }
        onvif_credentials_free(credentials);
    }
}

// Sixteen clients of one user, each with its own address and a clock up to 0.9 s behind
// the camera's, together at the daemon's full rate (about 13,000 requests a second) for
// six seconds, far more than the user may hold: none is refused, and none of their tokens
// can be sent again by someone else.
TEST_F(Credentials, AcceptSixteenClientsAtTheDaemonsFullRate)
{
    constexpr int CLIENTS = 16, RATE = 13000, SECONDS = 6;
    int refused = 0;
    // Client k's clock runs k * 60 ms behind, so client 15 is 900 ms late. The Token then drops
    // the fraction of a second, so the Created that is sent may be almost another second older.
    // Being a function of i, it can be built again for the replays below.
    auto created = [](int i) {
        return NOW + (gint64)i * G_USEC_PER_SEC / RATE - i % CLIENTS * 60000;
    };
    for (int i = 0; i < RATE * SECONDS; i++) {
        const gint64 now = NOW + (gint64)i * G_USEC_PER_SEC / RATE;
        // The same i % CLIENTS that sets the clock's lag picks the address, so each address keeps
        // one steady lag throughout. The 78,000 requests go round the clients in turn.
        const std::string peer = "192.0.2." + std::to_string(i % CLIENTS + 1);
        refused += check(Token("admin", "secret", nonce_b64(i), created(i)), now, peer.c_str()) !=
                   ONVIF_CREDENTIALS_OK;
    }
    EXPECT_EQ(refused, 0);
    const gint64 end = NOW + (gint64)SECONDS * G_USEC_PER_SEC;
    // A sample taken at the end of the six seconds. The stride of 97 leaves 1 when divided by 16,
    // so successive samples step through all the clients instead of hitting the same one.
    for (int i = 0; i < RATE * SECONDS; i += 97) {
        const OnvifCredentialsResult r =
            check(Token("admin", "secret", nonce_b64(i), created(i)), end, OTHER_PEER);
        EXPECT_TRUE(r == ONVIF_CREDENTIALS_REPLAYED || r == ONVIF_CREDENTIALS_CROWDED)
            << i << ": " << r;
    }
}

// Sixteen threads checking right tokens at once, fewer in all than one user's quota (so
// that what is kept depends on no thread's timing): none is refused, none passes twice.
TEST_F(Credentials, AcceptRightTokensFromSixteenThreadsAtOnce)
{
    // Eight fewer tokens per thread than an even share of the quota, so all of them together stay
    // at least 128 below it. Nothing then has to be dropped for want of room, and the exact counts
    // at the end hold for any interleaving.
    constexpr int THREADS = 16, EACH = ONVIF_REPLAY_USER_TOKENS / THREADS - 8;
    std::atomic<int> refused{0}, replayed{0};
    auto client = [&](int n) {
        const std::string peer = "192.0.2." + std::to_string(n + 1);
        for (int k = 0; k < EACH; k++) {
            // Gives each thread its own block of numbers: thread 0 has 0 to EACH - 1, thread 1
            // starts at EACH. No two threads share a nonce, so a refusal cannot be an honest
            // replay between them.
            const int i = n * EACH + k;
            const gint64 now = NOW + (gint64)k * G_USEC_PER_SEC / 800;
            const Token token("admin", "secret", nonce_b64(i), now);
            refused += check(token, now, peer.c_str()) != ONVIF_CREDENTIALS_OK;
            // Follows the acceptance of the same token in the same thread, so it must find that
            // acceptance recorded whatever the other threads do in between.
            replayed += check(token, now, OTHER_PEER) == ONVIF_CREDENTIALS_REPLAYED;
        }
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < THREADS; n++)
        threads.emplace_back(client, n);
    // The threads use client and the counters by reference, directly or through the lambda, so
    // they are joined before the counters are read and before anything they use goes out of scope.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(replayed.load(), THREADS * EACH);
}

// Each user of the store has a place; a user who is gone gives its place up.
TEST_F(Credentials, GiveTheCachePlaceOfAGoneUserToANewOne)
{
    // Passed by address to each check as the data of lookup_password, so inserting and erasing
    // names here is how users appear and disappear for the credentials object.
    std::set<std::string> known;
    for (int i = 0; i < ONVIF_REPLAY_USERS; i++)
        known.insert("user" + std::to_string(i));
    int serial = 0;
    // Fills all the places. A std::set is walked in sorted order, so user0 comes first and gets
    // nonce number 1; the last check of the test sends exactly that nonce again and depends on
    // this.
    for (const auto &name : known)
        ASSERT_EQ(check(Token(name, name + "-pw", nonce_b64(++serial), NOW), NOW, PEER, &known),
                  ONVIF_CREDENTIALS_OK);
    known.insert("late");
    // The password is right, so CROWDED and not WRONG: the user is genuine but its tokens could
    // not be remembered, and accepting one without remembering it would allow a replay.
    EXPECT_EQ(check(Token("late", "late-pw", nonce_b64(++serial), NOW), NOW, PEER, &known),
              ONVIF_CREDENTIALS_CROWDED); // more users than the store can hold: no place
    // From now on lookup_password returns null for user7. Nothing else tells the credentials
    // object, so it has to learn from the callback that this place can be given away.
    known.erase("user7");
    EXPECT_EQ(check(Token("late", "late-pw", nonce_b64(++serial), NOW), NOW, PEER, &known),
              ONVIF_CREDENTIALS_OK);
    // The others kept what they had.
    EXPECT_EQ(check(Token("user0", "user0-pw", nonce_b64(1), NOW), NOW, OTHER_PEER, &known),
              ONVIF_CREDENTIALS_REPLAYED);
}

// ---- HTTP Digest ----

std::string md5_or_sha256(GChecksumType type, const std::string &text)
{
    // The result is lower-case hex. HTTP Digest hashes the hex text of earlier hashes, not their
    // raw bytes, so this form goes straight into the next step.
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
    // An expectation followed by a plain return, because GoogleTest's fatal assertions work only
    // in functions that return void. The empty nonce then makes the calling test fail in its own
    // checks.
    EXPECT_NE(start, nullptr) << challenge;
    if (!start)
        return "";
    // Steps over the 7 characters of the searched text, up to and including the opening quote;
    // strcspn then measures as far as the closing one.
    start += 7;
    return std::string(start, std::strcspn(start, "\""));
}

std::string authorization(GChecksumType type, const char *algorithm, const std::string &user,
                          const std::string &password, const std::string &nonce, const char *method,
                          const char *uri, const char *nc, const char *realm = "camera")
{
    // The response is H(H(user:realm:password):nonce:nc:cnonce:auth:H(method:uri)). The count is
    // hashed just as it is sent, so even a malformed one such as -0000001 comes with a matching
    // response and has to be refused for its form. The algorithm's name is separate from the hash
    // used, so a header can claim one that is not offered.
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
    // One nonce serves both algorithms: it is taken from the SHA-256 header and used with MD5
    // below. It is copied out before the headers are freed.
    const std::string nonce = nonce_of(challenge[0]);
    g_strfreev(challenge);
    std::string forged = nonce;
    // Changes one character to another that is sure to differ, so the length and nearly all of the
    // text stay those of a genuine nonce.
    forged[20] = forged[20] == 'a' ? 'b' : 'a';

    // The rows run in order against one object and one nonce, so their order is part of the test.
    // Counts 1 and 2 are accepted, and the second 2 is a replay. The last row's 0000000A is 10,
    // above all that was accepted, and shows that the refused rows in between did not spoil the
    // nonce.
    const struct {
        const char *what;
        std::string header;
        // The path of the request itself. It is compared with the one inside the header, so an
        // answer computed for the device service cannot be used on the imaging service even though
        // its response is right.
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
        // A count is eight hex digits: strtoull read this one as 2^64 - 1, above every
        // count stored, so the same request was taken again and again.
        {"a signed count",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "-0000001"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"the signed count again",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "-0000001"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"a count with a plus",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "+0000007"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"a count with 0x",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "0x000007"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_REFUSED},
        {"a count in upper case",
         authorization(G_CHECKSUM_MD5, "MD5", "admin", "secret", nonce, "POST",
                       "/onvif/imaging_service", "0000000A"),
         "/onvif/imaging_service", NOW, ONVIF_CREDENTIALS_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char *user = nullptr;
        EXPECT_EQ(onvif_credentials_check_digest(credentials_, c.header.c_str(), "POST", c.uri,
                                                 lookup_password, nullptr, c.now, &user),
                  c.result);
        // The name is handed out only on success. On any other result the pointer must stay null,
        // so that a caller cannot take a claimed name for a proven one; g_free accepts the null.
        if (c.result == ONVIF_CREDENTIALS_OK)
            EXPECT_STREQ(user, "admin");
        else
            EXPECT_EQ(user, nullptr);
        g_free(user);
    }
}

// What one user's answers leave in the cache is its own: a user answering more challenges
// than it may hold makes none of another user's nonces stale (its own oldest are, and a
// fresh challenge serves it again); two challenges of one microsecond are two nonces.
TEST_F(Credentials, KeepEachUsersDigestNoncesApart)
{
    auto challenge = [&](gint64 now) {
        char **headers = onvif_credentials_challenge(credentials_, FALSE, now);
        const std::string nonce = nonce_of(headers[0]);
        g_strfreev(headers);
        return nonce;
    };
    // Signs and checks in one step, with the count chosen by the caller, so that a test can go on
    // with an old nonce. The null at the end says that the user's name is not wanted.
    auto answer = [&](const char *user, const char *password, const std::string &nonce,
                      const char *nc, gint64 now) {
        const std::string header = authorization(G_CHECKSUM_SHA256, "SHA-256", user, password,
                                                 nonce, "POST", "/onvif/device_service", nc);
        return onvif_credentials_check_digest(credentials_, header.c_str(), "POST",
                                              "/onvif/device_service", lookup_password, nullptr,
                                              now, nullptr);
    };
    // Both are made for the same microsecond, so a nonce built from the time alone would come out
    // twice. They would then share one count, and the second answer with 00000001 below would be a
    // replay.
    const std::string first = challenge(NOW), twin = challenge(NOW);
    EXPECT_NE(first, twin);
    EXPECT_EQ(answer("admin", "secret", first, "00000001", NOW), ONVIF_CREDENTIALS_OK);
    EXPECT_EQ(answer("admin", "secret", twin, "00000001", NOW), ONVIF_CREDENTIALS_OK);
    const std::string viewers = challenge(NOW);
    EXPECT_EQ(answer("viewer", "view-secret", viewers, "00000001", NOW), ONVIF_CREDENTIALS_OK);

    // Two seconds of fresh challenges, each answered once.
    const int flood = ONVIF_REPLAY_USER_DIGESTS + 1024;
    int refused = 0;
    for (int i = 0; i < flood; i++) {
        // Spreads the answers over two seconds. Each goes to a challenge made at that same moment,
        // so none of these nonces can be too old and a refusal could only come from the number of
        // them.
        const gint64 now = NOW + (gint64)i * 2 * G_USEC_PER_SEC / flood;
        refused +=
            answer("admin", "secret", challenge(now), "00000001", now) != ONVIF_CREDENTIALS_OK;
    }
    EXPECT_EQ(refused, 0);
    const gint64 later = NOW + 2 * G_USEC_PER_SEC;
    // The viewer's nonce from before the flood goes on with count 2, and the same count is then a
    // replay: its entry has survived, with its count still up to date.
    EXPECT_EQ(answer("viewer", "view-secret", viewers, "00000002", later), ONVIF_CREDENTIALS_OK);
    EXPECT_EQ(answer("viewer", "view-secret", viewers, "00000002", later),
              ONVIF_CREDENTIALS_REPLAYED);
    // With first, twin and the flood, admin has answered 1026 challenges more than the quota, so
    // its oldest nonce has been dropped. The answer is STALE, not OK: without the stored count a
    // replay could not be told apart. A fresh challenge then works at once.
    EXPECT_EQ(answer("admin", "secret", first, "00000002", later), ONVIF_CREDENTIALS_STALE);
    EXPECT_EQ(answer("admin", "secret", challenge(later), "00000001", later), ONVIF_CREDENTIALS_OK);
}

} // namespace
