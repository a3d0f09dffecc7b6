#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "tolvarn2/platform/AfxResources.h"

using namespace tolvarn2;

namespace {

// Numbers well away from those the layers register.
constexpr UINT kOneInsert = 64001;
constexpr UINT kTwoInserts = 64002;
constexpr UINT kPercentSigns = 64003;
constexpr UINT kAbsent = 64999;

class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::RegisterStrings({
            {kOneInsert, "%1 from %1"},
            {kTwoInserts, "%2 then %1, and %2 again"},
            {kPercentSigns, "100% of %1, %2 and %%1"},
        });
    }
};

TEST_F(Resources, FormatStringReplacesEveryInsert) {
    const struct {
        UINT id;
        const char* insert1;
        const char* insert2;
        const char* want;
    } cases[] = {
        {kOneInsert, "file.zip", nullptr, "file.zip from file.zip"},
        {kTwoInserts, "one", "two", "two then one, and two again"},
        // An insert that itself holds a marker is not expanded again.
        {kTwoInserts, "%2", "%1", "%1 then %2, and %1 again"},
        {kTwoInserts, "", "", " then , and  again"},
        {kPercentSigns, "a", "b", "100% of a, b and %a"},
    };
    for (const auto& c : cases) {
        CString result;
        if (c.insert2 == nullptr) {
            AfxFormatString1(result, c.id, c.insert1);
        } else {
            AfxFormatString2(result, c.id, c.insert1, c.insert2);
        }
        EXPECT_EQ(result, c.want) << c.id;
    }
}

TEST_F(Resources, OneInsertLeavesTheSecondMarker) {
    CString result;
    AfxFormatString1(result, kTwoInserts, "x");
    EXPECT_EQ(result, "%2 then x, and %2 again");
}

TEST_F(Resources, MissingStringGivesEmptyResultAndFalse) {
    CString result("previous");
    AfxFormatString2(result, kAbsent, "a", "b");
    EXPECT_TRUE(result.IsEmpty());

    CString loaded("kept");
    EXPECT_FALSE(loaded.LoadString(kAbsent));
    EXPECT_EQ(loaded, "kept");
    EXPECT_TRUE(loaded.LoadString(kOneInsert));
    EXPECT_EQ(loaded, "%1 from %1");
    EXPECT_EQ(platform::FindString(kAbsent), nullptr);
}

TEST_F(Resources, RegisteringAgainReplacesTheTextButKeepsOldPointersValid) {
    constexpr UINT id = 64010;
    platform::RegisterStrings({{id, "first"}});
    const char* first = platform::FindString(id);
    platform::RegisterStrings({{id, "second"}});
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(platform::FindString(id), "second");
}

TEST(BinaryResources, FoundByTypeAndNumber) {
    const std::array<BYTE, 4> data{1, 2, 3, 4};
    platform::RegisterResource("TESTDATA", 7, data);
    const auto found = platform::FindResource("TESTDATA", 7);
    ASSERT_EQ(found.size(), data.size());
    EXPECT_EQ(std::memcmp(found.data(), data.data(), data.size()), 0);
    EXPECT_TRUE(platform::FindResource("TESTDATA", 8).empty());
    EXPECT_TRUE(platform::FindResource("OTHER", 7).empty());
}

TEST(AppName, ProgramNameUntilTheHostSetsOne) {
    EXPECT_STREQ(AfxGetAppName(), program_invocation_short_name);
    platform::SetAppName("Tolvarn2 Test");
    EXPECT_STREQ(AfxGetAppName(), "Tolvarn2 Test");
    platform::SetAppName(nullptr);
    EXPECT_STREQ(AfxGetAppName(), program_invocation_short_name);
}

}  // namespace
