// Downloads from web servers on 127.0.0.1: https only, certificates checked, redirects, size caps
// and the deadlines.
#include "app/shell/UpdateFetcher.h"

#include "LocalWebServer.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::LocalWebServer;
using test::WebAnswer;

// Waits for the one completion; the guard only keeps a broken fetcher from hanging the run.
FetchResult fetch(UpdateFetcher& fetcher, const QUrl& url, qint64 maxBytes = 1 << 20) {
    // Starts empty, so a transfer that never completes can be told apart from one that completes
    // with an error.
    std::optional<FetchResult> result;
    QEventLoop loop;
    fetcher.get(url, maxBytes, {}, [&](FetchResult r) {
        result = std::move(r);
        loop.quit();
    });
    // The loop is the timer's context object: when the completion comes first and this function
    // returns, the pending timer goes with the loop. 20 s lies far above the deadlines that the
    // tests below expect to strike.
    QTimer::singleShot(std::chrono::seconds(20), &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(result) << "no completion for " << url.toString().toStdString();
    // Without a completion the caller gets an error text and an empty body, so its own
    // expectations fail as well instead of reading an empty optional.
    return result.value_or(FetchResult {{}, "no completion"});
}

class UpdateFetch : public testing::Test {
protected:
    // Each test starts with a fetcher that accepts the test server's certificate; a test about
    // refusal has to build its own.
    UpdateFetch() { m_fetcher.setSslConfiguration(test::trustingTestCertificate()); }

    LocalWebServer m_tls {true};
    LocalWebServer m_plain {false};
    UpdateFetcher m_fetcher;
};

TEST_F(UpdateFetch, trustedTlsServerDelivers) {
    m_tls.answer("/feed.xml", {200, "<rss/>"});
    const FetchResult result = fetch(m_fetcher, m_tls.url("/feed.xml"));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.body, "<rss/>");
    // By name too: the certificate's name is checked, not only its authority.
    EXPECT_EQ(fetch(m_fetcher, m_tls.urlByName("/feed.xml")).body, "<rss/>");
}

TEST_F(UpdateFetch, certificateErrorsRefuseTheFeed) {
    m_tls.answer("/feed.xml", {200, "<rss/>"});
    // Lacks the fixture's SSL configuration, so the same server that delivers in the test above
    // must fail here.
    UpdateFetcher trustingTheSystemOnly;
    const FetchResult result = fetch(trustingTheSystemOnly, m_tls.url("/feed.xml"));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.body.isEmpty());
    EXPECT_EQ(m_tls.requests(), 0) << "no request is sent over an unverified connection";
}

TEST_F(UpdateFetch, plainHttpIsNeverRequested) {
    // The server has a good answer ready, so only the fetcher's own refusal can make the request
    // count stay at zero.
    m_plain.answer("/feed.xml", {200, "<rss/>"});
    const FetchResult result = fetch(m_fetcher, m_plain.url("/feed.xml"));
    EXPECT_TRUE(result.error.contains(QLatin1String("only https"))) << result.error.toStdString();
    EXPECT_EQ(m_plain.requests(), 0);
}

TEST_F(UpdateFetch, redirectsAreFollowedOnlyToHttps) {
    m_tls.answer("/feed.xml", {200, "<rss/>"});
    m_tls.answer("/moved", {301, {}, m_tls.url("/feed.xml").toEncoded()});
    EXPECT_EQ(fetch(m_fetcher, m_tls.url("/moved")).body, "<rss/>");

    // The downgrade target would deliver a body if it were followed; the failure therefore comes
    // from the redirect rule and not from a missing page.
    m_plain.answer("/feed.xml", {200, "<rss>downgraded</rss>"});
    m_tls.answer("/downgrade", {302, {}, m_plain.url("/feed.xml").toEncoded()});
    const FetchResult downgraded = fetch(m_fetcher, m_tls.url("/downgrade"));
    EXPECT_TRUE(downgraded.error.contains(QLatin1String("redirect"))) << downgraded.error.toStdString();
    EXPECT_TRUE(downgraded.body.isEmpty());
    EXPECT_EQ(m_plain.requests(), 0);
}

TEST_F(UpdateFetch, serverErrorsAreFailures) {
    // The 404 carries a body, which must not reach the caller as if it were a feed.
    m_tls.answer("/gone", {404, "not here"});
    const FetchResult result = fetch(m_fetcher, m_tls.url("/gone"));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.body.isEmpty());
}

TEST_F(UpdateFetch, bodiesBeyondTheCapAreCutOff) {
    const QByteArray big(300'000, 'x');
    m_tls.answer("/announced", {200, big});
    // Same bytes as above, sent without announcing their size: the cap has to hold by counting
    // what arrives as well as by the announced length.
    m_tls.answer("/unannounced", {200, big, {}, false, false});
    for (const char* path : {"/announced", "/unannounced"}) {
        const FetchResult result = fetch(m_fetcher, m_tls.url(path), 100'000);
        EXPECT_TRUE(result.error.contains(QLatin1String("allowed")))
            << path << ": " << result.error.toStdString();
        EXPECT_TRUE(result.body.isEmpty()) << path;
    }
    // The cap is inclusive: 300,000 bytes pass a cap of 300,000, while the same body fails above
    // at 100,000.
    EXPECT_EQ(fetch(m_fetcher, m_tls.url("/announced"), big.size()).body.size(), big.size())
        << "exactly at the cap";
}

TEST_F(UpdateFetch, silentServerEndsAtTheDeadline) {
    m_tls.answer("/silent", {200, {}, {}, true});
    m_fetcher.setTransferTimeout(std::chrono::milliseconds(300));
    const FetchResult result = fetch(m_fetcher, m_tls.url("/silent"));
    EXPECT_FALSE(result.ok());
    // The request did arrive, so the failure is the missing answer and not a failed connection.
    EXPECT_EQ(m_tls.requests(), 1);
}

TEST_F(UpdateFetch, tricklingServerEndsAtTheTotalDeadline) {
    // A byte every 40 ms never trips the idle timeout; the 200 bytes would take 8 s.
    m_tls.answer("/trickle", {200, QByteArray(200, 'x'), {}, false, true, std::chrono::milliseconds(40)});
    // Above the 8 s that the whole body needs, which leaves the 500 ms total deadline as the one
    // limit that can strike. About a dozen bytes have arrived by then, and they must not be handed
    // over.
    m_fetcher.setTransferTimeout(std::chrono::seconds(10));
    m_fetcher.setTotalDeadline(std::chrono::milliseconds(500));
    const FetchResult result = fetch(m_fetcher, m_tls.url("/trickle"));
    EXPECT_TRUE(result.error.contains(QLatin1String("deadline"))) << result.error.toStdString();
    EXPECT_TRUE(result.body.isEmpty());
}

TEST_F(UpdateFetch, aNewTransferReplacesTheRunningOne) {
    m_tls.answer("/silent", {200, {}, {}, true});
    m_tls.answer("/feed.xml", {200, "<rss/>"});
    bool replacedCompleted = false;
    // Still unanswered when the next get() starts on the same fetcher. The replaced transfer's
    // callback must stay silent, because its caller could otherwise take the end of the old
    // transfer for the end of the new one.
    m_fetcher.get(m_tls.url("/silent"), 1000, {}, [&](FetchResult) { replacedCompleted = true; });
    EXPECT_EQ(fetch(m_fetcher, m_tls.url("/feed.xml")).body, "<rss/>");
    EXPECT_FALSE(replacedCompleted);
}

} // namespace
} // namespace velmora
