// The appcast reader and the version order.
#include "app/shell/Appcast.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// An Ed25519 signature has 64 bytes, and only that length counts as complete. The text of it is 88
// characters long.
const QByteArray signature64 = QByteArray(64, 'S').toBase64();

// Builds one release entry. The first extra text becomes attributes of the enclosure, the second
// becomes elements of the item, so a case can leave out or add a single piece.
QByteArray item(
    const QByteArray& version, const QByteArray& enclosureExtra, const QByteArray& itemExtra = {}) {
    return "<item><title>Velmora</title>" + itemExtra + "<sparkle:version>" + version
        + "</sparkle:version><enclosure url=\"https://example.org/velmora-" + version
        + ".tar.gz\" type=\"application/gzip\" " + enclosureExtra + "/></item>";
}

QByteArray feed(const QByteArray& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Velmora</title>"
        + items + "</channel></rss>";
}

// The attributes an enclosure needs beside its address. It is defined after the signature it
// contains, since values in one source file are initialised from top to bottom.
const QByteArray complete = "length=\"1234\" sparkle:edSignature=\"" + signature64 + "\"";

// One feed and what the parser must make of it: either the version it chooses or a part of the
// error text.
struct FeedCase {
    const char* name;
    QByteArray feed;
    const char* newestVersion; // nullptr: no usable item
    // Looked at only when no version is expected.
    const char* errorPart = "";
};

class AppcastParse : public testing::TestWithParam<FeedCase> { };

// A usable feed must give an item and no error, a useless one an error and no item.
TEST_P(AppcastParse, choosesTheNewestCompleteItem) {
    const FeedCase& c = GetParam();
    const AppcastResult result = Appcast::parse(c.feed);
    if (c.newestVersion) {
        ASSERT_TRUE(result.newest) << result.error.toStdString();
        EXPECT_EQ(result.newest->version.toStdString(), c.newestVersion);
        EXPECT_TRUE(result.error.isEmpty());
    } else {
        EXPECT_FALSE(result.newest);
        EXPECT_TRUE(result.error.contains(QLatin1String(c.errorPart))) << result.error.toStdString();
    }
}

// The versions 1.9, 1.10 and 1.2 show that the order is by number, for as text 1.9 would win. An
// incomplete 9.0 must not hide a complete 1.0. The malformed feed loses its last 10 characters,
// which cuts it off inside the closing channel tag. The wrong signature is valid Base64 but holds
// 10 bytes.
INSTANTIATE_TEST_SUITE_P(Feeds, AppcastParse,
    testing::Values(
        // Usable items
        FeedCase {"good", feed(item("2.0", complete)), "2.0"},
        FeedCase {"newestOfSeveral",
            feed(item("1.9", complete) + item("1.10", complete) + item("1.2", complete)), "1.10"},
        FeedCase {"versionOnTheEnclosure",
            feed("<item><enclosure url=\"https://example.org/a.tar.gz\" sparkle:version=\"3.1\" " + complete
                + "/></item>"),
            "3.1"},
        FeedCase {"incompleteNewerItemSkipped", feed(item("1.0", complete) + item("9.0", "length=\"1234\"")),
            "1.0"},
        // Nothing usable
        FeedCase {"missingSignature", feed(item("2.0", "length=\"1234\"")), nullptr, "none of the feed's 1"},
        FeedCase {"signatureOfWrongSize",
            feed(item(
                "2.0", "length=\"1234\" sparkle:edSignature=\"" + QByteArray(10, 'S').toBase64() + "\"")),
            nullptr, "none"},
        FeedCase {"missingLength", feed(item("2.0", "sparkle:edSignature=\"" + signature64 + "\"")), nullptr,
            "none"},
        FeedCase {"zeroLength", feed(item("2.0", "length=\"0\" sparkle:edSignature=\"" + signature64 + "\"")),
            nullptr, "none"},
        FeedCase {"plainHttpEnclosure",
            feed("<item><sparkle:version>2.0</sparkle:version><enclosure url=\"http://example.org/a.tar.gz\" "
                + complete + "/></item>"),
            nullptr, "none"},
        FeedCase {"versionNotNumeric", feed(item("2.0beta", complete)), nullptr, "none"},
        FeedCase {"noItems", feed(""), nullptr, "no release"},
        FeedCase {"itemOutsideChannel",
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                + item("2.0", complete) + "</rss>",
            nullptr, "no release"},
        FeedCase {"malformed", feed(item("2.0", complete)).chopped(10), nullptr, "malformed"},
        FeedCase {"entityDeclaration",
            "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaa\">]>" + feed(item("2.0", complete)),
            nullptr, "DTD"}),
    [](const testing::TestParamInfo<FeedCase>& row) { return row.param.name; });

TEST(Appcast, releaseNotesLinkIsKeptOnlyWhenHttps) {
    const AppcastResult secure = Appcast::parse(feed(item("2.0", complete,
        "<sparkle:shortVersionString>2.0 (Spring)</sparkle:shortVersionString>"
        "<sparkle:releaseNotesLink>https://example.org/notes/2.0.html</sparkle:releaseNotesLink>")));
    ASSERT_TRUE(secure.newest);
    EXPECT_EQ(secure.newest->releaseNotes, QUrl("https://example.org/notes/2.0.html"));
    EXPECT_EQ(secure.newest->displayVersion, "2.0 (Spring)");
    EXPECT_EQ(secure.newest->length, 1234);
    // The signature comes back decoded, as raw bytes and not as Base64.
    EXPECT_EQ(secure.newest->edSignature, QByteArray(64, 'S'));

    // A link that is not https costs the item only its release notes; the release itself stays
    // usable.
    const AppcastResult plain = Appcast::parse(feed(
        item("2.0", complete, "<sparkle:releaseNotesLink>javascript:alert(1)</sparkle:releaseNotesLink>")));
    ASSERT_TRUE(plain.newest);
    EXPECT_TRUE(plain.newest->releaseNotes.isEmpty());
    // Without a short version string the plain version is shown.
    EXPECT_EQ(plain.newest->displayVersion, "2.0");
}

TEST(Appcast, oversizedFeedIsRefusedUnread) {
    // The padding alone fills the limit, so any feed in front of it goes over. Spaces after the
    // root element are legal XML, so only the size can be the reason for the refusal.
    QByteArray padding(Appcast::maxFeedBytes, ' ');
    const AppcastResult result = Appcast::parse(feed(item("2.0", complete)) + padding);
    EXPECT_FALSE(result.newest);
    EXPECT_TRUE(result.error.contains(QLatin1String("larger than")));
    // The cap itself is a parameter: the same feed under it parses.
    EXPECT_TRUE(Appcast::parse(feed(item("2.0", complete)), 4096).newest);
    // The signature text alone takes 88 characters, so the feed cannot fit into 100 bytes.
    EXPECT_FALSE(Appcast::parse(feed(item("2.0", complete)), 100).newest);
}

TEST(Appcast, versionsCompareNumericallyByComponent) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c : {
             Case {"1.10", "1.9", 1},
             Case {"1.2", "1.2.0", 0},
             Case {"1.2.1", "1.2", 1},
             Case {"0.1.0", "0.1.1", -1},
             Case {"2", "10", -1},
             Case {"1.02", "1.2", 0},
             Case {"999999999.0", "1.999999999", 1},
         }) {
        const int order = Appcast::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is compared: a result of 5 becomes 1 - 0 = 1, and -5 becomes
        // 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
        // Swapping the two versions must turn the sign around, or choosing the newest would depend
        // on the order of the items.
        const int reverse = Appcast::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Appcast, onlyDottedNumbersAreVersions) {
    for (const char* valid : {"1", "0.1.0", "10.20.30.40", "123456789"})
        EXPECT_TRUE(Appcast::isValidVersion(QString::fromLatin1(valid))) << valid;
    // The last one has ten digits and is refused, while nine are accepted above: 999999999 still
    // fits a 32-bit integer, but not every ten-digit number does.
    for (const char* invalid : {"", ".", "1.", ".1", "1..2", "1.2b", "v1.2", "-1", "1 .2", "1234567890"})
        EXPECT_FALSE(Appcast::isValidVersion(QString::fromLatin1(invalid))) << invalid;
}

} // namespace
} // namespace velmora
