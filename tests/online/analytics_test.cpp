// Usage analytics: nothing recorded while switched off or without a service; hits reach the sink on
// the worker thread once switched on; switching off drops what waits; the thread ends at Stop.

#include "online/analytics.h"
#include "online_test_support.h"

#include <mutex>

using namespace online_test;

namespace {

// Drives the analytics object from the test thread and reads what came out through a sink that
// keeps the delivered hits in order. Start takes ownership of the sink, so the tests keep a raw
// pointer to it, and that pointer is good only while the analytics object holds the sink. Deliver
// runs on the worker while the test polls, so the list is touched under the lock, and At copies
// the string out instead of handing back a reference.
struct Recorder : CAnalyticsSink {
    bool Deliver(const std::string& hit) override
    {
        std::lock_guard<std::mutex> hold(lock);
        hits.push_back(hit);
        return true;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return hits.size();
    }
    std::string At(size_t i)
    {
        std::lock_guard<std::mutex> hold(lock);
        return i < hits.size() ? hits[i] : std::string();
    }
    std::mutex lock;
    std::vector<std::string> hits;
};

TEST(AnalyticsTest, NothingIsRecordedWhileOffAndHitsFlowOnceSwitchedOn)
{
    auto owned = std::make_unique<Recorder>();
    Recorder* recorder = owned.get();
    CAnalytics analytics;
    // The fifth argument is the opt-out: true here, so recording begins switched off until
    // SetOptOut(false).
    analytics.Start("Vorlan DJ nuvio", "Version 1.2.1", "/tmp", "UA-1234567-89", true, std::move(owned));
    analytics.SendEvent("Sync", "Sync used in session", "true", -1);
    analytics.SendView("Horizontal");
    EXPECT_EQ(analytics.GetQueuedCount(), 0u);
    EXPECT_FALSE(analytics.Dispatch());

    analytics.SetOptOut(false);
    analytics.SendEvent("Library", "On Exit", "Total Number Of Crates", 12);
    analytics.SendView("4 Deck Vertical: Effects Panel");
    // Had the two earlier calls been kept, At(0) would hold the Sync event, so the checks on order
    // below also show that they were dropped.
    ASSERT_TRUE(WaitFor([&] { return recorder->Count() == 2; }));
    EXPECT_NE(recorder->At(0).find("t=event&ec=Library&ea=On%20Exit&el=Total%20Number%20Of%20Crates&ev=12"),
              std::string::npos);
    EXPECT_NE(recorder->At(0).find("tid=UA-1234567-89"), std::string::npos);
    EXPECT_NE(recorder->At(1).find("t=screenview&cd=4%20Deck%20Vertical%3A%20Effects%20Panel"), std::string::npos);

    analytics.SetOptOut(true);
    analytics.SendEvent("Exit", "Exited Cleanly", "true", -1);
    EXPECT_EQ(analytics.GetQueuedCount(), 0u);
    EXPECT_TRUE(analytics.HasThread());
    analytics.Stop();
    EXPECT_FALSE(analytics.HasThread());
    EXPECT_EQ(recorder->Count(), 2u);
}

TEST(AnalyticsTest, WithoutAServiceNothingIsQueuedOrSent)
{
    struct Case {
        const char* trackingId;
        bool sink;
    };
    // The opt-out is false in both cases, so the queue stays at 0 for want of a service: the
    // second case has an id but a null sink.
    for (Case c : {Case{"", true}, Case{"UA-1234567-89", false}}) {
        CAnalytics analytics;
        analytics.Start("Vorlan DJ nuvio", "Version 1.2.1", "/tmp", c.trackingId, false,
                        c.sink ? std::make_unique<Recorder>() : nullptr);
        analytics.SendEvent("Exit", "Exited Cleanly", "true", -1);
        EXPECT_EQ(analytics.GetQueuedCount(), 0u) << c.trackingId;
        EXPECT_FALSE(analytics.HasThread());
        EXPECT_FALSE(analytics.Dispatch());
    }
}

TEST(AnalyticsTest, TheExitEventDispatchedAtShutDownLeavesBeforeTheThreadStops)
{
    auto owned = std::make_unique<Recorder>();
    Recorder* recorder = owned.get();
    CAnalytics analytics;
    analytics.Start("Vorlan DJ nuvio", "Version 1.2.1", "/tmp", "UA-1234567-89", false, std::move(owned));
    analytics.SendEvent("Exit", "Exited Cleanly", "true", -1);
    analytics.Dispatch();
    // Nothing waits between Dispatch and Stop, so the count of 1 holds only if Stop lets the
    // dispatched hit out first.
    analytics.Stop();
    ASSERT_EQ(recorder->Count(), 1u);
    EXPECT_NE(recorder->At(0).find("ec=Exit&ea=Exited%20Cleanly&el=true"), std::string::npos);
    // A value of -1 leaves the ev field out, where the 12 in the first test became ev=12.
    EXPECT_EQ(recorder->At(0).find("&ev="), std::string::npos);
}

}  // namespace
