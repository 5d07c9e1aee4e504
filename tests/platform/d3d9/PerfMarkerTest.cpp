// D3DPERF markers: nesting depth as return values, names recorded for tests.
#include <d3d9.h>
#include <d3d9_test.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PerfMarkers, NestedMarkersReturnTheirDepthAndAreRecordedInOrder)
{
    d3d9_test::RecordPerfMarkers(true);
    EXPECT_EQ(D3DPERF_BeginEvent(0, L"Outer"), 0);
    EXPECT_EQ(D3DPERF_BeginEvent(0xFFFFFFFF, L"Inner"), 1);
    EXPECT_EQ(D3DPERF_EndEvent(), 1);
    EXPECT_EQ(D3DPERF_EndEvent(), 0);
    // An end without a begin is refused and leaves no record.
    EXPECT_EQ(D3DPERF_EndEvent(), -1);
    const std::vector<std::string> expected = {"Begin(Outer)", "Begin(Inner)", "End", "End"};
    EXPECT_EQ(d3d9_test::PerfMarkers(), expected);
    d3d9_test::RecordPerfMarkers(false);
    D3DPERF_BeginEvent(0, L"Unrecorded");
    D3DPERF_EndEvent();
    EXPECT_EQ(d3d9_test::PerfMarkers(), expected);
}
