// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's request authentication: every outcome of credentials, levels and classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

extern "C" {
#include "auth.h"
}

namespace {

// The Type that marks a token's password as a hash. Token takes it by default, and its constructor
// hashes the password unless the type equals TEXT_TYPE.
constexpr const char *DIGEST_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
// The Type for a password sent in clear. The verdict table expects a token of this type to be
// refused even though its password is right.
constexpr const char *TEXT_TYPE = "http://docs.oasis-open.org/wss/2004/01/"
                                  "oasis-200401-wss-username-token-profile-1.0#PasswordText";
// The fixed clock of these tests, in microseconds since the epoch. It is handed to the daemon's
// code as an argument, so the age of a token or nonce never depends on when the tests run.
constexpr gint64 NOW = G_GINT64_CONSTANT(1798200000) * G_USEC_PER_SEC;

// Base64 of @n raw bytes. GLib allocates the text, so it is copied into a string before it is
// freed.
std::string b64(const guchar *data, gsize n)
{
    gchar *text = g_base64_encode(data, n);
    std::string out = text;
    g_free(text);
    return out;
}

// @us as a UTC time in whole seconds. The division drops the fraction, so two times within one
// second give the same text.
std::string iso8601(gint64 us)
{
    GDateTime *t = g_date_time_new_from_unix_utc(us / G_USEC_PER_SEC);
    gchar *text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
    std::string out = text;
    g_free(text);
    g_date_time_unref(t);
    return out;
}

// A UsernameToken as a client builds it, with its strings kept alive beside it.
struct Token {
    std::string user, password, type, nonce, created;
    // Holds bare pointers into the strings above, and they stay null until get() sets them.
    OnvifUsernameToken token{};

    // Builds the token from the nonce, the creation time and the password. @serial makes the nonce
    // unique, and @created_us can move the creation time away from NOW.
    Token(const std::string &u, const std::string &pw, int serial, gint64 created_us = NOW,
          const char *password_type = DIGEST_TYPE)
        : user(u), type(password_type)
    {
        // Serial 1 gives the 18 bytes "nonce-1-of-sixteen". The token carries them in base64, but
        // the digest below takes the raw bytes.
        const std::string raw = "nonce-" + std::to_string(serial) + "-of-sixteen";
        nonce = b64(reinterpret_cast<const guchar *>(raw.data()), raw.size());
        created = iso8601(created_us);
        // The UsernameToken profile defines the digest as SHA-1 over nonce, Created and password,
        // in this order. Created goes in as the exact text that is sent, since another spelling of
        // the same time would hash differently.
        GChecksum *sha1 = g_checksum_new(G_CHECKSUM_SHA1);
        g_checksum_update(sha1, reinterpret_cast<const guchar *>(raw.data()), raw.size());
        g_checksum_update(sha1, reinterpret_cast<const guchar *>(created.data()), created.size());
        g_checksum_update(sha1, reinterpret_cast<const guchar *>(pw.data()), pw.size());
        guint8 digest[20];
        gsize n = sizeof digest;
        g_checksum_get_digest(sha1, digest, &n);
        g_checksum_free(sha1);
        // A text token carries the password itself; otherwise the 20 digest bytes become 28
        // characters of base64.
        password = type == TEXT_TYPE ? pw : b64(digest, n);
    }
    // Points the C struct at this object's strings and returns it. The result is good only while
    // the Token lives and its strings do not change. Each call sets the pointers again, so a field
    // that a test wants null must be cleared afterwards.
    const OnvifUsernameToken *get()
    {
        token.username = user.c_str();
        token.password = password.c_str();
        token.password_type = type.c_str();
        token.nonce = nonce.c_str();
        token.created = created.c_str();
        return &token;
    }
};

// The checksum of @text as lower-case hex, the form that HTTP Digest feeds into its next hash: 32
// characters for MD5, 64 for SHA-256.
std::string hex(GChecksumType type, const std::string &text)
{
    gchar *h = g_compute_checksum_for_string(type, text.c_str(), -1);
    std::string out = h;
    g_free(h);
    return out;
}

// Gives each test its own authentication state, backed by a users file in a temporary directory,
// with one user for each of three levels. digest() and Token make the two kinds of credentials,
// and decide() puts them before the daemon's code.
class AnAuthenticatedRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = g_dir_make_tmp("onvifd-auth-XXXXXX", nullptr);
        path_ = std::string(dir_) + "/users";
        // The file has to be there, though empty, before the authentication opens it. Mode 0600
        // keeps it to its owner.
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        auth_ = onvifd_auth_new(path_.c_str(), nullptr);
        ASSERT_NE(auth_, nullptr);
        // The passwords here are the ones the tests repeat when they build right credentials.
        const OnvifUserChange users[] = {{"admin", "admin-pw", ONVIF_LEVEL_ADMINISTRATOR},
                                         {"operator", "operator-pw", ONVIF_LEVEL_OPERATOR},
                                         {"user", "user-pw", ONVIF_LEVEL_USER}};
        ASSERT_TRUE(
            onvif_users_create(onvifd_auth_users(auth_), users, G_N_ELEMENTS(users), nullptr));
    }
    // The directory goes last because g_rmdir() removes only an empty one, so the users file and
    // the lock file beside it are unlinked first.
    void TearDown() override
    {
        onvifd_auth_free(auth_);
        g_unlink(path_.c_str());
        g_unlink((std::string(dir_) + "/.users.lock").c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }

    // An Authorization header answering a fresh challenge of ours with SHA-256 or MD5.
    std::string digest(const std::string &user, const std::string &password, bool md5 = false,
                       gint64 now = NOW)
    {
        // Asking at @now sets the nonce's time of issue, which lets a test answer a challenge from
        // the past. Entry 0 is the SHA-256 challenge and entry 1 the MD5 one.
        char **challenge = onvifd_auth_challenge(auth_, FALSE, now);
        // No std::regex: g++ 12 warns inside it under the sanitizers.
        const char *start = std::strstr(challenge[md5 ? 1 : 0], "nonce=\"");
        EXPECT_NE(start, nullptr);
        // Skips the 7 characters of nonce=" and takes what follows up to the closing quote.
        const std::string nonce =
            start ? std::string(start + 7, std::strcspn(start + 7, "\"")) : std::string();
        g_strfreev(challenge);
        const GChecksumType type = md5 ? G_CHECKSUM_MD5 : G_CHECKSUM_SHA256;
        // The Digest response is hash(HA1:nonce:nc:cnonce:qop:HA2), where HA1 covers user, realm
        // and password.
        const std::string ha1 = hex(type, user + ":" ONVIFD_AUTH_REALM ":" + password);
        // HA2 covers the method and the URI. Both must match what decide() puts into the request,
        // or right passwords would fail too.
        const std::string ha2 = hex(type, "POST:/onvif/device_service");
        // Challenges of one second share their nonce: each answer counts on.
        char nc[9];
        // The count is eight hex digits, so the buffer needs nine bytes with the final NUL. The
        // first answer of a test sends 00000001.
        g_snprintf(nc, sizeof nc, "%08x", ++nc_);
        const std::string response =
            hex(type, ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
        return "Digest username=\"" + user + "\", realm=\"" ONVIFD_AUTH_REALM "\", nonce=\"" +
               nonce + "\", uri=\"/onvif/device_service\", algorithm=" + (md5 ? "MD5" : "SHA-256") +
               ", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" + response + "\"";
    }

    // Runs one request through the authentication. A null @authorization stands for a request
    // without that header, a null @token for one without a UsernameToken; with both null the
    // request is anonymous.
    OnvifdAuthOutcome decide(OnvifAccessClass access, const std::string *authorization,
                             const OnvifUsernameToken *token, gint64 now = NOW,
                             const char *peer = nullptr)
    {
        OnvifdRequestCredentials c{};
        c.peer = peer;
        c.authorization = authorization ? authorization->c_str() : nullptr;
        c.method = "POST";
        c.uri = "/onvif/device_service";
        c.token = token;
        OnvifdAuthOutcome outcome;
        onvifd_auth_decide(auth_, access, &c, now, &outcome);
        return outcome;
    }

    char *dir_ = nullptr;
    std::string path_;
    OnvifdAuth *auth_ = nullptr;
    // The last nonce count sent. It belongs to the fixture, so it starts again at 0 for each test.
    unsigned nc_ = 0;
};

TEST_F(AnAuthenticatedRequest, GetsTheVerdictOfItsCredentials)
{
    // The credentials a row sends in the HTTP header and, below, in the SOAP message. The two are
    // chosen separately so that a row can combine them.
    enum Http { NO_HTTP, HTTP_ADMIN, HTTP_USER, HTTP_MD5_OPERATOR, HTTP_WRONG };
    enum Ws {
        NO_WS,
        WS_ADMIN,
        WS_USER,
        WS_WRONG,
        WS_TEXT,
        WS_NO_NONCE,
        WS_NO_CREATED,
        WS_STALE,
        WS_FUTURE
    };
    // One request per row. A refusal for a level that is too low still reports the user's level,
    // while refused credentials leave the caller anonymous.
    const struct {
        const char *what;
        Http http;
        Ws ws;
        OnvifAccessClass access;
        OnvifdAuthVerdict verdict;
        OnvifUserLevel level;
    } table[] = {
        {"no credentials", NO_HTTP, NO_WS, ONVIF_ACCESS_READ_SYSTEM, ONVIFD_AUTH_CHALLENGE,
         ONVIF_LEVEL_ANONYMOUS},
        {"no credentials, PRE_AUTH", NO_HTTP, NO_WS, ONVIF_ACCESS_PRE_AUTH, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_ANONYMOUS},
        {"right UsernameToken", NO_HTTP, WS_ADMIN, ONVIF_ACCESS_UNRECOVERABLE, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_ADMINISTRATOR},
        {"wrong UsernameToken", NO_HTTP, WS_WRONG, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_ANONYMOUS},
        {"PasswordText", NO_HTTP, WS_TEXT, ONVIF_ACCESS_READ_MEDIA, ONVIFD_AUTH_NOT_AUTHORIZED,
         ONVIF_LEVEL_ANONYMOUS},
        {"digest token without Nonce", NO_HTTP, WS_NO_NONCE, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_ANONYMOUS},
        {"digest token without Created", NO_HTTP, WS_NO_CREATED, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_ANONYMOUS},
        {"Created too old", NO_HTTP, WS_STALE, ONVIF_ACCESS_READ_MEDIA, ONVIFD_AUTH_NOT_AUTHORIZED,
         ONVIF_LEVEL_ANONYMOUS},
        {"Created in the future", NO_HTTP, WS_FUTURE, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_ANONYMOUS},
        {"wrong token, PRE_AUTH", NO_HTTP, WS_WRONG, ONVIF_ACCESS_PRE_AUTH, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_ANONYMOUS},
        {"right SHA-256 Digest", HTTP_ADMIN, NO_WS, ONVIF_ACCESS_WRITE_SYSTEM, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_ADMINISTRATOR},
        {"right MD5 Digest", HTTP_MD5_OPERATOR, NO_WS, ONVIF_ACCESS_ACTUATE, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_OPERATOR},
        {"wrong Digest", HTTP_WRONG, NO_WS, ONVIF_ACCESS_READ_MEDIA, ONVIFD_AUTH_CHALLENGE,
         ONVIF_LEVEL_ANONYMOUS},
        {"wrong Digest, PRE_AUTH", HTTP_WRONG, NO_WS, ONVIF_ACCESS_PRE_AUTH, ONVIFD_AUTH_ALLOW,
         ONVIF_LEVEL_ANONYMOUS},
        {"too low a level by Digest", HTTP_USER, NO_WS, ONVIF_ACCESS_ACTUATE,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_USER},
        {"too low a level by token", NO_HTTP, WS_USER, ONVIF_ACCESS_WRITE_SYSTEM,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_USER},
        // Both levels: HTTP first (its failure is a challenge), then WS; the lower level applies.
        {"both right, admin and user", HTTP_ADMIN, WS_USER, ONVIF_ACCESS_ACTUATE,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_USER},
        {"both right, user and admin", HTTP_USER, WS_ADMIN, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_ALLOW, ONVIF_LEVEL_USER},
        {"both right, admin twice", HTTP_ADMIN, WS_ADMIN, ONVIF_ACCESS_UNRECOVERABLE,
         ONVIFD_AUTH_ALLOW, ONVIF_LEVEL_ADMINISTRATOR},
        {"wrong Digest, right token", HTTP_WRONG, WS_ADMIN, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_CHALLENGE, ONVIF_LEVEL_ANONYMOUS},
        {"right Digest, wrong token", HTTP_ADMIN, WS_WRONG, ONVIF_ACCESS_READ_MEDIA,
         ONVIFD_AUTH_NOT_AUTHORIZED, ONVIF_LEVEL_ANONYMOUS},
    };
    // Raised for each token, so no row is refused because an earlier one used its nonce.
    int serial = 0;
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        std::string authorization;
        switch (row.http) {
        case NO_HTTP:
            break;
        case HTTP_ADMIN:
            authorization = digest("admin", "admin-pw");
            break;
        case HTTP_USER:
            authorization = digest("user", "user-pw");
            break;
        case HTTP_MD5_OPERATOR:
            authorization = digest("operator", "operator-pw", true);
            break;
        case HTTP_WRONG:
            authorization = digest("admin", "not-the-pw");
            break;
        }
        // The clock difference allowed for Created, in microseconds. The cast keeps the product in
        // 64 bits even where long has 32.
        const gint64 window = (gint64)ONVIF_CLOCK_WINDOW_S * G_USEC_PER_SEC;
        Token token = [&] {
            switch (row.ws) {
            case WS_USER:
                return Token("user", "user-pw", ++serial);
            case WS_WRONG:
                return Token("admin", "not-the-pw", ++serial);
            case WS_TEXT:
                return Token("admin", "admin-pw", ++serial, NOW, TEXT_TYPE);
            case WS_STALE:
                // A minute past the edge of the window, so the result does not hang on how the
                // edge itself is treated. WS_FUTURE does the same on the other side.
                return Token("admin", "admin-pw", ++serial, NOW - window - 60 * G_USEC_PER_SEC);
            case WS_FUTURE:
                return Token("admin", "admin-pw", ++serial, NOW + window + 60 * G_USEC_PER_SEC);
            // Also serves the rows without Nonce or Created, whose tokens are cut down below, and
            // those without a token, where it goes unused.
            default:
                return Token("admin", "admin-pw", ++serial);
            }
        }();
        const OnvifUsernameToken *t = row.ws == NO_WS ? nullptr : token.get();
        // Must follow get(), which would set the pointer again. @t points at this same struct, so
        // the request sees the missing field.
        if (row.ws == WS_NO_NONCE)
            token.token.nonce = nullptr;
        if (row.ws == WS_NO_CREATED)
            token.token.created = nullptr;
        const OnvifdAuthOutcome outcome =
            decide(row.access, row.http == NO_HTTP ? nullptr : &authorization, t);
        EXPECT_EQ(outcome.verdict, row.verdict);
        // The level is compared only where the request was allowed or refused outright; for a
        // challenge the table's level is not checked.
        if (row.verdict != ONVIFD_AUTH_CHALLENGE) {
            EXPECT_EQ(outcome.level, row.level);
        }
        // No row answers an expired nonce, so even a wrong Digest must not be called stale.
        EXPECT_FALSE(outcome.stale);
    }
}

// A token seen before passes again only from the same client, and soon.
TEST_F(AnAuthenticatedRequest, IsRefusedWhenItsNonceWasSeen)
{
    // Each case sends one token twice: first at NOW from a fixed client, then @after_us later from
    // @peer. The verdict is that of the second request.
    const struct {
        const char *what;
        const char *peer;
        gint64 after_us;
        OnvifdAuthVerdict verdict;
    } cases[] = {
        {"the same client at once", "192.0.2.1", 0, ONVIFD_AUTH_ALLOW},
        {"the same client three seconds on", "192.0.2.1", 3 * G_USEC_PER_SEC,
         ONVIFD_AUTH_NOT_AUTHORIZED},
        {"another client at once", "192.0.2.99", 0, ONVIFD_AUTH_NOT_AUTHORIZED},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh nonce per case, so the first request is always a first sight.
        Token token("admin", "admin-pw", ++serial);
        EXPECT_EQ(decide(ONVIF_ACCESS_READ_MEDIA, nullptr, token.get(), NOW, "192.0.2.1").verdict,
                  ONVIFD_AUTH_ALLOW);
        EXPECT_EQ(
            decide(ONVIF_ACCESS_READ_MEDIA, nullptr, token.get(), NOW + c.after_us, c.peer).verdict,
            c.verdict);
    }
}

// The password is right and only the nonce is too old. The stale mark lets a client answer the new
// challenge without asking its user for the password again.
TEST_F(AnAuthenticatedRequest, IsChallengedAsStaleWhenItsDigestNonceExpired)
{
    // Two lifetimes back, well beyond the limit. The answer is made for that time but judged at
    // NOW.
    const gint64 then = NOW - 2 * (gint64)ONVIF_DIGEST_NONCE_LIFETIME_S * G_USEC_PER_SEC;
    const std::string old = digest("admin", "admin-pw", false, then);
    const OnvifdAuthOutcome outcome = decide(ONVIF_ACCESS_READ_MEDIA, &old, nullptr);
    EXPECT_EQ(outcome.verdict, ONVIFD_AUTH_CHALLENGE);
    EXPECT_TRUE(outcome.stale);
}

// Takes its expectation from onvif_access_allowed(), so it checks that the daemon applies the
// policy, not that the policy's own table is right.
TEST_F(AnAuthenticatedRequest, RunsEachClassAtEachLevelAsTheDefaultPolicySays)
{
    const struct {
        const char *user, *password;
        OnvifUserLevel level;
    } users[] = {{"admin", "admin-pw", ONVIF_LEVEL_ADMINISTRATOR},
                 {"operator", "operator-pw", ONVIF_LEVEL_OPERATOR},
                 {"user", "user-pw", ONVIF_LEVEL_USER},
                 {nullptr, nullptr, ONVIF_LEVEL_ANONYMOUS}};
    int serial = 100;
    // Walks the enum by number, so a class counts here only if its value lies between these two.
    for (int access = ONVIF_ACCESS_PRE_AUTH; access <= ONVIF_ACCESS_ACTUATE; access++) {
        for (const auto &u : users) {
            SCOPED_TRACE(std::string(onvif_access_class_name((OnvifAccessClass)access)) + " as " +
                         onvif_level_name(u.level));
            // The null names of the anonymous row become empty strings, because a std::string
            // cannot be made from a null pointer. That row's token is never sent.
            Token token(u.user ? u.user : "", u.password ? u.password : "", ++serial);
            const OnvifdAuthOutcome outcome =
                decide((OnvifAccessClass)access, nullptr, u.user ? token.get() : nullptr);
            const bool allowed = onvif_access_allowed(u.level, (OnvifAccessClass)access);
            // A known user whose level is too low gains nothing by being asked again and is
            // refused; a caller without credentials is challenged.
            const OnvifdAuthVerdict refusal =
                u.user ? ONVIFD_AUTH_NOT_AUTHORIZED : ONVIFD_AUTH_CHALLENGE;
            EXPECT_EQ(outcome.verdict, allowed ? ONVIFD_AUTH_ALLOW : refusal);
        }
    }
}

// Without a users file, a request with no credentials runs as Administrator, even in the
// unrecoverable class. Adding the first user turns checking on in the same object, with no
// restart.
TEST(TheAuthenticationOfADaemon, IsOffWithoutUsersAndOnOnceThereIsOne)
{
    OnvifdAuth *auth = onvifd_auth_new(nullptr, nullptr);
    ASSERT_NE(auth, nullptr);
    OnvifdRequestCredentials none{};
    OnvifdAuthOutcome outcome;
    onvifd_auth_decide(auth, ONVIF_ACCESS_UNRECOVERABLE, &none, NOW, &outcome);
    EXPECT_EQ(outcome.verdict, ONVIFD_AUTH_ALLOW);
    EXPECT_EQ(outcome.level, ONVIF_LEVEL_ADMINISTRATOR);

    const OnvifUserChange admin[] = {{"admin", "admin-pw", ONVIF_LEVEL_ADMINISTRATOR}};
    ASSERT_TRUE(onvif_users_create(onvifd_auth_users(auth), admin, 1, nullptr));
    onvifd_auth_decide(auth, ONVIF_ACCESS_READ_SYSTEM, &none, NOW, &outcome);
    EXPECT_EQ(outcome.verdict, ONVIFD_AUTH_CHALLENGE);
    onvifd_auth_free(auth);
}

// Tells an empty users file from none at all: naming a file is enough to turn checking on, even
// with zero users in it.
TEST_F(AnAuthenticatedRequest, IsCheckedEvenWhenTheUsersFileNamesNobody)
{
    // The last Administrator cannot be deleted: the file names nobody before its first user.
    onvifd_auth_free(auth_);
    // Empties the file that SetUp() filled, while no authentication object is using it. The new
    // object then reads zero users, which the count below confirms.
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    auth_ = onvifd_auth_new(path_.c_str(), nullptr);
    ASSERT_NE(auth_, nullptr);
    ASSERT_EQ(onvif_users_count(onvifd_auth_users(auth_)), 0u);
    EXPECT_EQ(decide(ONVIF_ACCESS_READ_SYSTEM, nullptr, nullptr).verdict, ONVIFD_AUTH_CHALLENGE);
    // The class open before authentication stays open, even when nobody could log in.
    EXPECT_EQ(decide(ONVIF_ACCESS_PRE_AUTH, nullptr, nullptr).verdict, ONVIFD_AUTH_ALLOW);
}

} // namespace
