// Items and collections apart from the COM surface: time zones through the owner, an owner
// that goes away, and RemoveAll.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "listing/DirItems.h"
#include "listing_test_util.h"

namespace {

using namespace listing_test;

class FakeOwner : public IDirItemsOwner {
  public:
    LONG zone = ZoneLocal;
    LONG DirItemsTimezone() const override { return zone; }
};

SYSTEMTIME St(int y, int m, int d, int h, int mi, int s) {
    SYSTEMTIME st{};
    st.wYear = WORD(y), st.wMonth = WORD(m), st.wDay = WORD(d);
    st.wHour = WORD(h), st.wMinute = WORD(mi), st.wSecond = WORD(s);
    return st;
}

TEST(DirItem, TimesFollowTheOwnersTimezone) {
    ScopedTz tz("Europe/Berlin");
    FakeOwner owner;
    auto link = std::make_shared<DirOwnerLink>();
    link->Object = &owner;
    Held<CDirItems> items(CDirItems::Create(link));
    ListingSession session;
    items->SetClock(FixedClock());
    items->ParseListing("type=file;modify=20190605123400; m\r\n", {}, fmtMlsd, session);
    ASSERT_EQ(items->Count(), 1u);
    CDirItem& item = *items->At(0);
    EXPECT_EQ(TimeText(item.ModificationTime), "2019-06-05 12:34:00");
    EXPECT_EQ(TimeText(item.HostTime(item.ModificationTime)), "2019-06-05 14:34:00");
    owner.zone = ZoneUTC;
    EXPECT_EQ(TimeText(item.HostTime(item.ModificationTime)), "2019-06-05 12:34:00");

    // Under local time a put followed by a get gives back what was put; UTC is stored.
    owner.zone = ZoneLocal;
    item.PutHostTime(&item.AccessTime, St(2019, 1, 15, 10, 0, 0));
    EXPECT_EQ(TimeText(item.AccessTime), "2019-01-15 09:00:00");
    EXPECT_EQ(TimeText(item.HostTime(item.AccessTime)), "2019-01-15 10:00:00");

    // Once the owner is gone the item keeps working, without a zone.
    link->Object = nullptr;
    EXPECT_EQ(TimeText(item.HostTime(item.ModificationTime)), "2019-06-05 12:34:00");
    // An item the host made itself has no owner and never converts.
    CDirItem* own = CDirItem::Create();
    own->PutHostTime(&own->ModificationTime, St(2019, 1, 15, 10, 0, 0));
    EXPECT_EQ(TimeText(own->HostTime(own->ModificationTime)), "2019-01-15 10:00:00");
    own->Release();
}

TEST(DirItems, RemoveAllEmptiesAtOnceAndHeldItemsLive) {
    Held<CDirItems> holder(CDirItems::Create());
    CDirItems& items = holder.get()[0];
    ListingSession session{true, false, false};
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "name" + std::to_string(i) + "\r\n";
    items.ParseListing(text, {}, fmtAuto, session);
    ASSERT_EQ(items.Count(), 1000u);
    CDirItem* held = items.At(7);
    held->AddRef();
    items.RemoveAll();
    EXPECT_EQ(items.Count(), 0u);
    items.RemoveAll();  // nothing to do
    // The releases run on their own thread; wait for them with a generous bound.
    EXPECT_TRUE(WaitForReleases());
    EXPECT_EQ(Utf8(held->Name), "name7");
    held->Release();
}

}  // namespace
