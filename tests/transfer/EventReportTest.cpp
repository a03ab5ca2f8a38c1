// The body of an event report: every field present once, in order, and
// every value bounded whatever the caller hands in (a version edited by hand
// into the settings, a name outside the vocabulary, an id that is not one).
#include "EventReport.h"
#include <gtest/gtest.h>

TEST(EventReportBody, EveryValueIsBoundedAndEncoded)
{
    const std::wstring longVersion(40, L'1');
    const struct {
        const char* what;
        UpdateEvent event;
        const wchar_t* id;
        const char* body;
    } cases[] = {
        { "an install", { L"install", L"install", L"1.0.0", L"1.1.0", L"", 0, 0 }, L"0123456789abcdef0123456789abcdef",
          "event=install&id=0123456789abcdef0123456789abcdef&updater=1.0&installed=1.0.0&offered=1.1.0"
          "&stage=install&reason=&error=0&status=0" },
        { "a failure with its error and status",
          { L"failure", L"check", L"1.0.0", L"", L"list-status", 12029, 404 }, L"0123456789abcdef0123456789abcdef",
          "event=failure&id=0123456789abcdef0123456789abcdef&updater=1.0&installed=1.0.0&offered="
          "&stage=check&reason=list-status&error=12029&status=404" },
        { "versions that are not digits and dots, or too long",
          { L"check", L"check", L"1.0 (beta)&x=1", longVersion.c_str(), L"", 0, 0 }, L"0123456789abcdef0123456789abcdef",
          "event=check&id=0123456789abcdef0123456789abcdef&updater=1.0&installed=%3F&offered=%3F"
          "&stage=check&reason=&error=0&status=0" },
        { "names outside the vocabulary, an id that is none",
          { L"Install", L"c:\\users\\ann", L"1.0.0", L"1.1.0", L"a-reason-far-too-long", 4294967295u, 0 },
          L"0123456789ABCDEF0123456789ABCDEF",
          "event=%3F&id=%3F&updater=1.0&installed=1.0.0&offered=1.1.0&stage=%3F&reason=%3F&error=4294967295&status=0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = ReportBody(c.event, c.id);
        EXPECT_EQ(c.body, body);
        EXPECT_LE(body.size(), kMaxReportBodyBytes);
    }
}
